// The system's neighbour tables: the IPv4 ARP cache and the IPv6 NDP cache.
// Linux reads them from the kernel; macOS runs `arp -an` and `ndp -an`.
// Reading a table sends nothing on the network.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"

namespace tessivar::platform {

enum class IPFamily { v4, v6 };

// One entry of a neighbour table.
struct Neighbor {
  std::string ip;            // without an IPv6 zone
  std::string hardwareAddr;  // two lower-case hex digits per byte joined by ":"; empty when none
  std::string interface;     // empty when unknown
  std::string state;         // a lower-case word ("reachable", "stale"); empty when none

  bool operator==(const Neighbor&) const = default;
};

// The interface name for an index; empty when unknown.
using InterfaceNameFn = std::function<std::string(int64_t index)>;

// Every entry of the `family` table, in table order. `nameOf` names the
// interfaces of tables that give only an index. Fails when the table cannot
// be read at all.
Result<std::vector<Neighbor>> readNeighbors(IPFamily family, const CancelToken& token,
                                            const InterfaceNameFn& nameOf);

// Whether the `family` table can be read here at all.
bool neighborTableReadable(IPFamily family);

}  // namespace tessivar::platform
