#include "base/ip_text.h"

#include <arpa/inet.h>

#include <array>
#include <cstdio>

namespace tessivar {

namespace ip = boost::asio::ip;

std::optional<ip::address> parseIPLiteral(std::string_view text) {
  // inet_pton takes neither zones nor brackets nor ports; the length bound
  // keeps the copy small (the longest IPv6 text is 45 bytes).
  if (text.empty() || text.size() > 64) return std::nullopt;
  std::string s(text);
  if (s.find(':') == std::string::npos) {
    ip::address_v4::bytes_type b;
    if (inet_pton(AF_INET, s.c_str(), b.data()) != 1) return std::nullopt;
    return ip::address(ip::address_v4(b));
  }
  ip::address_v6::bytes_type b;
  if (inet_pton(AF_INET6, s.c_str(), b.data()) != 1) return std::nullopt;
  return ip::address(ip::address_v6(b));
}

ip::address unmapIPv4(const ip::address& addr) {
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, addr.to_v6());
  }
  return addr;
}

namespace {

std::string v4Text(const unsigned char* b) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return buf;
}

bool isMapped(const unsigned char* b) {
  for (int i = 0; i < 10; ++i) {
    if (b[i] != 0) return false;
  }
  return b[10] == 0xff && b[11] == 0xff;
}

std::string v6Text(const unsigned char* b) {
  std::array<unsigned, 8> g{};
  for (int i = 0; i < 8; ++i) g[i] = (unsigned{b[2 * i]} << 8) | b[2 * i + 1];
  // The first longest run of zero groups, compressed only when it spans two or more.
  int bestStart = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > bestLen) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  if (bestLen < 2) bestStart = -1;
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out.push_back(':');
    std::snprintf(buf, sizeof buf, "%x", g[i]);
    out += buf;
  }
  return out;
}

}  // namespace

std::string canonicalIPText(const unsigned char* bytes, size_t len) {
  if (len == 4) return v4Text(bytes);
  if (len != 16) return {};
  if (isMapped(bytes)) return v4Text(bytes + 12);
  return v6Text(bytes);
}

std::string canonicalIPText(const ip::address& addr) {
  if (addr.is_v4()) {
    auto b = addr.to_v4().to_bytes();
    return canonicalIPText(b.data(), b.size());
  }
  auto b = addr.to_v6().to_bytes();
  return canonicalIPText(b.data(), b.size());
}

}  // namespace tessivar
