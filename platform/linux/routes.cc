#include "platform/linux/routes.h"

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

// The interface of the first hop of an RTA_MULTIPATH value.
std::optional<int64_t> firstHopInterface(rtnetlink::Bytes value) {
  auto hop = rtnetlink::readHeader<rtnexthop>(value);
  if (!hop || hop->rtnh_len < sizeof(rtnexthop) || hop->rtnh_len > value.size()) {
    return std::nullopt;
  }
  if (hop->rtnh_ifindex <= 0) return std::nullopt;
  return hop->rtnh_ifindex;
}

}  // namespace

std::optional<DefaultRoute> decodeDefaultRoute(rtnetlink::Bytes payload) {
  auto hdr = rtnetlink::readHeader<rtmsg>(payload);
  if (!hdr) return std::nullopt;
  if (hdr->rtm_family != AF_INET || hdr->rtm_dst_len != 0 || hdr->rtm_type != RTN_UNICAST) {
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
  } else if (auto hops = rtnetlink::findAttribute(attrs, RTA_MULTIPATH)) {
    auto index = firstHopInterface(*hops);
    if (!index) return std::nullopt;
    out.index = *index;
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

std::optional<int64_t> defaultIPv4RouteInterface() {
  std::vector<DefaultRoute> routes;
  rtmsg req{};
  req.rtm_family = AF_INET;
  Status st = rtnetlink::dump(CancelToken(), RTM_GETROUTE,
                              rtnetlink::Bytes(reinterpret_cast<const uint8_t*>(&req), sizeof req),
                              [&](const rtnetlink::Message& m) {
                                if (m.type != RTM_NEWROUTE) return;
                                if (auto r = decodeDefaultRoute(m.payload)) routes.push_back(*r);
                              });
  if (!st.ok()) return std::nullopt;
  auto best = preferredDefaultRoute(routes);
  if (!best) return std::nullopt;
  return best->index;
}

}  // namespace tessivar::platform
