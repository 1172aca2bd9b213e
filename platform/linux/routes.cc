#include "platform/linux/routes.h"

#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/interfaces.h"

namespace tessivar::platform {
namespace {

std::optional<uint32_t> routeU32(rtnetlink::Bytes value) {
  if (value.size() != sizeof(uint32_t)) return std::nullopt;
  uint32_t v = 0;
  std::memcpy(&v, value.data(), sizeof v);
  return v;
}

// An RTA_GATEWAY value of `family` as text; empty when it is not one.
std::string gatewayText(int family, rtnetlink::Bytes value) {
  if (value.size() != (family == AF_INET ? 4u : 16u)) return {};
  char buf[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(family, value.data(), buf, sizeof buf) == nullptr) return {};
  return buf;
}

// The interface and gateway of the first hop of an RTA_MULTIPATH value.
std::optional<DefaultRoute> firstHop(int family, rtnetlink::Bytes value) {
  auto hop = rtnetlink::readHeader<rtnexthop>(value);
  if (!hop || hop->rtnh_len < sizeof(rtnexthop) || hop->rtnh_len > value.size()) {
    return std::nullopt;
  }
  if (hop->rtnh_ifindex <= 0) return std::nullopt;
  DefaultRoute out;
  out.index = hop->rtnh_ifindex;
  auto attrs = rtnetlink::parseAttributes(value.first(hop->rtnh_len), sizeof(rtnexthop));
  if (auto gw = rtnetlink::findAttribute(attrs, RTA_GATEWAY))
    out.gateway = gatewayText(family, *gw);
  return out;
}

}  // namespace

std::optional<DefaultRoute> decodeDefaultRoute(rtnetlink::Bytes payload, int family) {
  auto hdr = rtnetlink::readHeader<rtmsg>(payload);
  if (!hdr) return std::nullopt;
  if (hdr->rtm_family != family || hdr->rtm_dst_len != 0 || hdr->rtm_type != RTN_UNICAST) {
    return std::nullopt;
  }
  auto attrs = rtnetlink::parseAttributes(payload, sizeof(rtmsg));
  uint32_t table = hdr->rtm_table;
  if (auto t = rtnetlink::findAttribute(attrs, RTA_TABLE)) {
    if (auto v = routeU32(*t)) table = *v;
  }
  if (table != RT_TABLE_MAIN) return std::nullopt;

  DefaultRoute out;
  if (auto oif = rtnetlink::findAttribute(attrs, RTA_OIF)) {
    auto v = routeU32(*oif);
    if (!v || *v == 0) return std::nullopt;
    out.index = *v;
    if (auto gw = rtnetlink::findAttribute(attrs, RTA_GATEWAY)) {
      out.gateway = gatewayText(family, *gw);
    }
  } else if (auto hops = rtnetlink::findAttribute(attrs, RTA_MULTIPATH)) {
    auto hop = firstHop(family, *hops);
    if (!hop) return std::nullopt;
    out.index = hop->index;
    out.gateway = hop->gateway;
  } else {
    return std::nullopt;
  }
  if (auto prio = rtnetlink::findAttribute(attrs, RTA_PRIORITY)) {
    if (auto v = routeU32(*prio)) out.metric = *v;
  }
  return out;
}

std::optional<DefaultRoute> preferredDefaultRoute(const std::vector<DefaultRoute>& routes) {
  std::optional<DefaultRoute> best;
  for (const auto& r : routes) {
    if (!best || r.metric < best->metric) best = r;
  }
  return best;
}

namespace {

// The default routes of `family` in the kernel's order; nullopt when the
// table cannot be read.
std::optional<std::vector<DefaultRoute>> defaultRoutes(int family) {
  std::vector<DefaultRoute> routes;
  rtmsg req{};
  req.rtm_family = static_cast<uint8_t>(family);
  Status st = rtnetlink::dump(CancelToken(), RTM_GETROUTE,
                              rtnetlink::Bytes(reinterpret_cast<const uint8_t*>(&req), sizeof req),
                              [&](const rtnetlink::Message& m) {
                                if (m.type != RTM_NEWROUTE) return;
                                if (auto r = decodeDefaultRoute(m.payload, family)) {
                                  routes.push_back(*r);
                                }
                              });
  if (!st.ok()) return std::nullopt;
  return routes;
}

}  // namespace

std::optional<int64_t> defaultIPv4RouteInterface() {
  auto routes = defaultRoutes(AF_INET);
  if (!routes) return std::nullopt;
  auto best = preferredDefaultRoute(*routes);
  if (!best) return std::nullopt;
  return best->index;
}

std::vector<std::string> defaultGateways() {
  std::vector<std::string> out;
  for (int family : {AF_INET, AF_INET6}) {
    for (const auto& r : defaultRoutes(family).value_or(std::vector<DefaultRoute>{})) {
      if (!r.gateway.empty()) out.push_back(r.gateway);
    }
  }
  return out;
}

}  // namespace tessivar::platform
