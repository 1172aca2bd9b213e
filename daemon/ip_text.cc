#include "daemon/ip_text.h"

#include <cstdio>

namespace tessivar {

std::optional<boost::asio::ip::address> parseIPLiteral(std::string_view text) {
  // Zones ("fe80::1%eth0") are not literals here; inet_pton refuses blanks,
  // leading zeros in dotted quads and everything else that is not an address.
  if (text.empty() || text.find('%') != std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return addr;
}

std::string canonicalIPText(const boost::asio::ip::address& addr) {
  if (addr.is_v4()) return addr.to_v4().to_string();
  auto v6 = addr.to_v6();
  if (v6.is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  }
  auto b = v6.to_bytes();
  unsigned words[8];
  for (int i = 0; i < 8; ++i) words[i] = (unsigned(b[2 * i]) << 8) | b[2 * i + 1];
  // The first longest run of two or more zero words becomes "::".
  int bestStart = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (words[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && words[j] == 0) ++j;
    if (j - i > bestLen && j - i >= 2) bestStart = i, bestLen = j - i;
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    char w[8];
    std::snprintf(w, sizeof w, "%x", words[i]);
    out += w;
  }
  return out;
}

}  // namespace tessivar
