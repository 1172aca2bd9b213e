// The default IPv4 route on Linux, read from the kernel with one rtnetlink
// route dump (see rtnetlink.h for why by hand). The decoder is exposed for
// the tests, which drive it with hand-built messages.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/linux/rtnetlink.h"

namespace tessivar::platform {

// One default IPv4 route: the interface it leaves through and its metric.
struct DefaultRoute {
  int64_t index = 0;
  uint32_t metric = 0;

  bool operator==(const DefaultRoute&) const = default;
};

// One RTM_NEWROUTE payload when it is a default IPv4 route of the main table
// that sends packets out of an interface (a unicast route with an output
// interface, or the first hop of a multipath one); nullopt for every other
// route (host and network routes, other tables, blackholes, IPv6).
std::optional<DefaultRoute> decodeDefaultRoute(rtnetlink::Bytes payload);

// The route the kernel uses among `routes`: the lowest metric, the first
// listed among equals; nullopt when there is none.
std::optional<DefaultRoute> preferredDefaultRoute(const std::vector<DefaultRoute>& routes);

}  // namespace tessivar::platform
