#include "platform/linux/default_route.h"

#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>
#include <optional>

namespace tessivar::platform {
namespace {

std::optional<std::string> addressText(int family, rtnetlink::Bytes value) {
  const size_t want = family == AF_INET ? 4 : 16;
  if (value.size() != want) return std::nullopt;
  char buf[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(family, value.data(), buf, sizeof buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

uint32_t u32Of(rtnetlink::Bytes value) {
  uint32_t v = 0;
  if (value.size() == sizeof v) std::memcpy(&v, value.data(), sizeof v);
  return v;
}

}  // namespace

std::vector<DefaultRoute> decodeDefaultRouteMessage(rtnetlink::Bytes payload) {
  std::vector<DefaultRoute> out;
  auto hdr = rtnetlink::readHeader<rtmsg>(payload);
  if (!hdr || (hdr->rtm_family != AF_INET && hdr->rtm_family != AF_INET6)) return out;
  if (hdr->rtm_dst_len != 0 || hdr->rtm_type != RTN_UNICAST) return out;
  auto attrs = rtnetlink::parseAttributes(payload, sizeof(rtmsg));
  // A table number above 255 comes in RTA_TABLE only.
  uint32_t table = hdr->rtm_table;
  if (auto t = rtnetlink::findAttribute(attrs, RTA_TABLE)) table = u32Of(*t);
  if (table != RT_TABLE_MAIN) return out;
  const int family = hdr->rtm_family;
  const int64_t oif = [&]() -> int64_t {
    auto o = rtnetlink::findAttribute(attrs, RTA_OIF);
    return o ? static_cast<int64_t>(u32Of(*o)) : 0;
  }();
  if (auto gw = rtnetlink::findAttribute(attrs, RTA_GATEWAY)) {
    if (auto text = addressText(family, *gw)) out.push_back({*text, oif});
    return out;
  }
  auto hops = rtnetlink::findAttribute(attrs, RTA_MULTIPATH);
  if (!hops) return out;
  // struct rtnexthop, then its attributes, each hop padded to the netlink
  // alignment; a hop that claims more than is left ends the walk.
  rtnetlink::Bytes rest = *hops;
  while (rest.size() >= sizeof(rtnexthop)) {
    rtnexthop hop{};
    std::memcpy(&hop, rest.data(), sizeof hop);
    if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > rest.size()) break;
    auto hopAttrs = rtnetlink::parseAttributes(rest.first(hop.rtnh_len), sizeof(rtnexthop));
    if (auto gw = rtnetlink::findAttribute(hopAttrs, RTA_GATEWAY)) {
      if (auto text = addressText(family, *gw)) out.push_back({*text, hop.rtnh_ifindex});
    }
    const size_t step = RTNH_ALIGN(hop.rtnh_len);
    if (step >= rest.size()) break;
    rest = rest.subspan(step);
  }
  return out;
}

Result<std::vector<DefaultRoute>> readDefaultRoutes(const CancelToken& token) {
  std::vector<DefaultRoute> out;
  for (int family : {AF_INET, AF_INET6}) {
    rtmsg req{};
    req.rtm_family = static_cast<uint8_t>(family);
    Status st = rtnetlink::dump(
        token, RTM_GETROUTE, rtnetlink::Bytes(reinterpret_cast<const uint8_t*>(&req), sizeof req),
        [&](const rtnetlink::Message& m) {
          if (m.type != RTM_NEWROUTE) return;
          for (auto& r : decodeDefaultRouteMessage(m.payload)) out.push_back(std::move(r));
        });
    if (!st.ok()) return st.error().wrap("default routes");
  }
  return out;
}

}  // namespace tessivar::platform
