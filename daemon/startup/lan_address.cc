#include "daemon/startup/lan_address.h"

#include "base/ip_scope.h"
#include "platform/host_name.h"
#include "protocol/text.h"

namespace tessivar {
namespace {

namespace ip = boost::asio::ip;

bool labelByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::optional<ip::address_v4> pickLANIPv4(
    const std::vector<platform::NetworkInterface>& interfaces) {
  std::optional<ip::address_v4> first;
  for (const auto& ni : interfaces) {
    if (!ni.flags.up || ni.flags.loopback) continue;
    for (const auto& addr : ni.addresses) {
      const ip::address& a = addr.ip;
      ip::address_v4 v4;
      if (a.is_v4()) {
        v4 = a.to_v4();
      } else if (a.to_v6().is_v4_mapped()) {
        v4 = ip::make_address_v4(ip::v4_mapped, a.to_v6());
      } else {
        continue;
      }
      if (v4.is_loopback()) continue;
      if (isPrivateIPv4(v4)) return v4;
      if (!first) first = v4;
    }
  }
  return first;
}

std::optional<std::string> localIPv4() {
  auto interfaces = platform::listInterfaces(CancelToken());
  if (!interfaces) return std::nullopt;
  auto a = pickLANIPv4(*interfaces);
  if (!a) return std::nullopt;
  return a->to_string();
}

std::string sanitizeDNSLabel(std::string_view host) {
  constexpr std::string_view kLocal = ".local";
  if (host.size() >= kLocal.size() && host.substr(host.size() - kLocal.size()) == kLocal) {
    host.remove_suffix(kLocal.size());
  }
  std::string label;
  label.reserve(host.size());
  for (size_t i = 0; i < host.size();) {
    if (labelByte(host[i])) {
      label.push_back(host[i]);
      ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t n = protocol::decodeUTF8(host, i, cp);
    label.push_back('-');
    i += n == 0 ? 1 : n;
  }
  size_t start = label.find_first_not_of('-');
  if (start == std::string::npos) return "tessivard";
  size_t end = label.find_last_not_of('-');
  label = label.substr(start, end - start + 1);
  if (label.size() > 48) label.resize(48);
  return label;
}

std::string hostLabel() {
  return sanitizeDNSLabel(platform::systemHostName().value_or("tessivard"));
}

std::string pairingAddressFrom(const std::optional<std::string>& lanIPv4,
                               const std::optional<std::string>& hostName) {
  if (lanIPv4 && !lanIPv4->empty()) return *lanIPv4;
  if (hostName && !hostName->empty()) return sanitizeDNSLabel(*hostName) + ".local";
  return "";
}

std::string localPairingAddress() {
  return pairingAddressFrom(localIPv4(), platform::systemHostName());
}

}  // namespace tessivar
