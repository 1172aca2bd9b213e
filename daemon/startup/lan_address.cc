#include "daemon/startup/lan_address.h"

#include "protocol/text.h"

#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <map>

namespace tessivar {
namespace {

namespace ip = boost::asio::ip;

bool isPrivateIPv4(const ip::address_v4& a) {
  auto b = a.to_bytes();
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
}

std::optional<ip::address> addressOf(const sockaddr* sa) {
  if (sa == nullptr) return std::nullopt;
  if (sa->sa_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, sa, sizeof in);
    ip::address_v4::bytes_type b;
    std::memcpy(b.data(), &in.sin_addr, b.size());
    return ip::address(ip::address_v4(b));
  }
  if (sa->sa_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, sa, sizeof in6);
    ip::address_v6::bytes_type b;
    std::memcpy(b.data(), &in6.sin6_addr, b.size());
    return ip::address(ip::address_v6(b, in6.sin6_scope_id));
  }
  return std::nullopt;
}

bool labelByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::optional<std::vector<NetInterface>> listInterfaces() {
  ifaddrs* head = nullptr;
  if (::getifaddrs(&head) != 0) return std::nullopt;
  // getifaddrs lists one entry per address (link entries first, in the
  // system's order). Entries are grouped by interface index so that an alias
  // label ("eth0:1") lands on its interface; the first appearance fixes the order.
  std::vector<NetInterface> out;
  std::map<unsigned, size_t> byIndex;
  std::map<std::string, size_t> byName;
  for (ifaddrs* e = head; e != nullptr; e = e->ifa_next) {
    if (e->ifa_name == nullptr) continue;
    unsigned index = ::if_nametoindex(e->ifa_name);
    size_t slot;
    if (index != 0 && byIndex.count(index) != 0) {
      slot = byIndex[index];
    } else if (index == 0 && byName.count(e->ifa_name) != 0) {
      slot = byName[e->ifa_name];
    } else {
      slot = out.size();
      NetInterface ni;
      ni.name = e->ifa_name;
      ni.up = (e->ifa_flags & IFF_UP) != 0;
      ni.loopback = (e->ifa_flags & IFF_LOOPBACK) != 0;
      out.push_back(std::move(ni));
      if (index != 0) byIndex[index] = slot;
      byName[e->ifa_name] = slot;
    }
    if (auto a = addressOf(e->ifa_addr)) out[slot].addresses.push_back(*a);
  }
  ::freeifaddrs(head);
  return out;
}

std::optional<ip::address_v4> pickLANIPv4(const std::vector<NetInterface>& interfaces) {
  std::optional<ip::address_v4> first;
  for (const auto& ni : interfaces) {
    if (!ni.up || ni.loopback) continue;
    for (const auto& a : ni.addresses) {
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
  auto interfaces = listInterfaces();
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

std::optional<std::string> systemHostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  std::string name(buf, ::strnlen(buf, sizeof buf));
  if (name.empty()) return std::nullopt;
  return name;
}

std::string hostLabel() {
  return sanitizeDNSLabel(systemHostName().value_or("tessivard"));
}

std::string pairingAddressFrom(const std::optional<std::string>& lanIPv4,
                               const std::optional<std::string>& hostName) {
  if (lanIPv4 && !lanIPv4->empty()) return *lanIPv4;
  if (hostName && !hostName->empty()) return sanitizeDNSLabel(*hostName) + ".local";
  return "";
}

std::string localPairingAddress() {
  return pairingAddressFrom(localIPv4(), systemHostName());
}

}  // namespace tessivar
