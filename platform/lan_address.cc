#include "platform/lan_address.h"

#include <algorithm>

#include "base/ip_scope.h"

namespace tessivar::platform {

namespace ip = boost::asio::ip;

std::vector<NetworkInterface> inLANOrder(std::vector<NetworkInterface> interfaces,
                                         std::optional<int64_t> defaultRouteIndex) {
  if (!defaultRouteIndex) return interfaces;
  std::stable_partition(interfaces.begin(), interfaces.end(),
                        [&](const NetworkInterface& n) { return n.index == *defaultRouteIndex; });
  return interfaces;
}

std::optional<ip::address_v4> pickLANIPv4(const std::vector<NetworkInterface>& interfaces,
                                          std::optional<int64_t> defaultRouteIndex) {
  std::optional<ip::address_v4> first;
  for (const auto& ni : inLANOrder(interfaces, defaultRouteIndex)) {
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
  auto interfaces = listInterfaces(CancelToken());
  if (!interfaces) return std::nullopt;
  auto a = pickLANIPv4(*interfaces, defaultIPv4RouteInterface());
  if (!a) return std::nullopt;
  return a->to_string();
}

}  // namespace tessivar::platform
