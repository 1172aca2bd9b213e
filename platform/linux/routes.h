// The default routes on Linux, read from the kernel with one rtnetlink route
// dump per family (see rtnetlink.h for why by hand): the interface the IPv4
// one leaves through, and the gateways of both families. The decoder is
// exposed for the tests, which drive it with hand-built messages.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/rtnetlink.h"

namespace tessivar::platform {

// One default route: the interface it leaves through, its metric and the
// router it goes to.
struct DefaultRoute {
  int64_t index = 0;
  uint32_t metric = 0;
  std::string gateway;  // the router's address as text; empty for a route onto the link

  bool operator==(const DefaultRoute&) const = default;
};

// One RTM_NEWROUTE payload when it is a default route of `family` (AF_INET
// or AF_INET6) in the main table that sends packets out of an interface (a
// unicast route with an output interface, or the first hop of a multipath
// one, with that hop's gateway); nullopt for every other route (host and
// network routes, other tables, blackholes, the other family).
std::optional<DefaultRoute> decodeDefaultRoute(rtnetlink::Bytes payload, int family = AF_INET);

// The route the kernel uses among `routes`: the lowest metric, the first
// listed among equals; nullopt when there is none.
std::optional<DefaultRoute> preferredDefaultRoute(const std::vector<DefaultRoute>& routes);

}  // namespace tessivar::platform
