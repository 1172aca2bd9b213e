// Interface enumeration on Linux: links (name, index, MTU, link-layer
// address, flags) and their addresses, read from the kernel with one
// rtnetlink link dump and one address dump (see rtnetlink.h for why). The
// decoders are exposed for the tests, which drive them with hand-built
// messages.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/interfaces.h"
#include "platform/linux/rtnetlink.h"

namespace tessivar::platform {

// The flags among up, broadcast, loopback, point-to-point, multicast and
// running that `ifFlags` (IFF_* bits) sets.
InterfaceFlags interfaceFlagsFrom(unsigned ifFlags);

// One RTM_NEWLINK payload as an interface without addresses; nullopt when
// the payload is too short to hold its header.
std::optional<NetworkInterface> decodeLinkMessage(rtnetlink::Bytes payload);

// One address with the index of the interface it belongs to.
struct IndexedAddress {
  int64_t index = 0;
  InterfaceAddress address;
};

// One RTM_NEWADDR payload; nullopt for families other than IPv4 and IPv6 or
// an address of the wrong length.
std::optional<IndexedAddress> decodeAddressMessage(rtnetlink::Bytes payload);

// Gives each link its addresses (by index), keeping the order of both lists;
// an address of an index that is not among the links is dropped.
std::vector<NetworkInterface> assembleInterfaces(std::vector<NetworkInterface> links,
                                                 const std::vector<IndexedAddress>& addresses);

}  // namespace tessivar::platform
