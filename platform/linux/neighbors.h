// The kernel's neighbour tables (the IPv4 ARP cache and the IPv6 NDP cache),
// read with one rtnetlink RTM_GETNEIGH dump per family: the link-layer
// address as two lower-case hex digits per byte joined by ":" (all zeros
// count as none), the interface by name and the state as a lower-case word.
//
// Hand-written rather than parsing `ip neigh` or pulling in libnl: reading the
// table is one dump request over a socket (see rtnetlink.h), costs no child
// process per family, and the decoder below is tested on hand-built messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/rtnetlink.h"
#include "platform/neighbors.h"

namespace tessivar::platform {

// The state word for a neighbour's NUD_* bits: "incomplete", "reachable",
// "stale", "delay", "probe", "failed" or "permanent" for the lowest of those
// bits that is set; empty for states that have no such word (none, noarp).
std::string neighborStateWord(uint16_t nudState);

// One RTM_NEWNEIGH payload of a `family` dump (AF_INET or AF_INET6). nullopt
// for an entry of another family, without a destination, or whose destination
// has the wrong length, and for the kernel's own bookkeeping entries (no
// resolution state at all); such an entry is skipped, never guessed at.
std::optional<Neighbor> decodeNeighborMessage(rtnetlink::Bytes payload, int family,
                                              const InterfaceNameFn& nameOf);

}  // namespace tessivar::platform
