// The host's default routes: the gateways that packets for other networks go
// to first (the LAN's router). Read from the system's routing table; nothing
// is sent on the network.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"

namespace tessivar::platform {

struct DefaultRoute {
  std::string gateway;         // the router's address as text, IPv4 or IPv6 (without a zone)
  int64_t interfaceIndex = 0;  // the interface it is reached over; 0 when unknown

  bool operator==(const DefaultRoute&) const = default;
};

// Every default route of the main table that goes through a gateway, IPv4
// first, each family in the system's order (a route over several next hops
// gives one entry per gateway). A default route straight onto a link (a
// point-to-point tunnel) has no gateway and is left out. Fails only when the
// table cannot be read.
Result<std::vector<DefaultRoute>> readDefaultRoutes(const CancelToken& token);

}  // namespace tessivar::platform
