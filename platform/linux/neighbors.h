// The kernel's neighbour tables (the IPv4 ARP cache and the IPv6 NDP cache),
// read with one rtnetlink RTM_GETNEIGH dump per family and mapped to
// `lanNeighbor`: source "arp" for IPv4 and "ndp" for IPv6, the link-layer
// address as two lower-case hex digits per byte joined by ":" (all zeros
// count as none), the interface by name and the state as a lower-case word.
//
// Hand-written rather than parsing `ip neigh` or pulling in libnl: reading the
// table is one dump request over a socket (see rtnetlink.h), costs no child
// process per family, and the decoder below is tested on hand-built messages.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "daemon/lan/lan.h"
#include "platform/linux/rtnetlink.h"
#include "protocol/result.h"

namespace tessivar {

// The state word for a neighbour's NUD_* bits: "incomplete", "reachable",
// "stale", "delay", "probe", "failed" or "permanent" for the lowest of those
// bits that is set; empty for states that have no such word (none, noarp).
std::string neighborStateWord(uint16_t nudState);

// Interface name for an index; empty when unknown.
using interfaceNameFn = std::function<std::string(int64_t index)>;

// One RTM_NEWNEIGH payload of a `family` dump (AF_INET or AF_INET6). nullopt
// for an entry of another family, without a destination, or whose destination
// has the wrong length; such an entry is skipped, never guessed at.
std::optional<lanNeighbor> decodeNeighborMessage(rtnetlink::Bytes payload, int family,
                                                 const interfaceNameFn& nameOf);

// Every entry of the kernel's `family` table, in table order.
Result<std::vector<lanNeighbor>> kernelNeighbors(int family, const CancelToken& token,
                                                 const interfaceNameFn& nameOf);

}  // namespace tessivar
