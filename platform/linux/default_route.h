// Default routes on Linux: one rtnetlink RTM_GETROUTE dump per family (see
// rtnetlink.h for why by hand). The decoder is exposed for the tests, which
// drive it with hand-built messages.
#pragma once

#include <vector>

#include "platform/default_route.h"
#include "platform/linux/rtnetlink.h"

namespace tessivar::platform {

// The gateways of one RTM_NEWROUTE payload when it is a unicast default route
// (destination length 0) of the main table: its RTA_GATEWAY, or the gateway
// of each next hop of an RTA_MULTIPATH. Empty for every other route and for
// what cannot be read.
std::vector<DefaultRoute> decodeDefaultRouteMessage(rtnetlink::Bytes payload);

}  // namespace tessivar::platform
