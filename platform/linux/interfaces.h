// Interface enumeration for the LAN snapshot: links (name, index, MTU,
// link-layer address, flags) and their addresses, read from the kernel with
// one rtnetlink link dump and one address dump (see rtnetlink.h for why).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "daemon/lan/lan.h"
#include "platform/linux/rtnetlink.h"
#include "protocol/result.h"

namespace tessivar {

// Names of the set flags among up, broadcast, loopback, point-to-point,
// multicast and running, always in that order (`ifFlags` holds IFF_* bits).
std::vector<std::string> interfaceFlagNames(unsigned ifFlags);

// Whether 4 address bytes lie in 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
bool isPrivateIPv4(std::span<const uint8_t, 4> v4);

// One RTM_NEWLINK payload as an interface without addresses; nullopt when
// the payload is too short to hold its header.
std::optional<lanInterface> decodeLinkMessage(rtnetlink::Bytes payload);

// One address of one interface, as the snapshot writes it.
struct interfaceAddress {
  int64_t index = 0;
  std::string cidr;         // "192.168.1.10/24", "fe80::1/64"
  std::string privateIPv4;  // the bare dotted quad when RFC 1918, else empty
};

// One RTM_NEWADDR payload; nullopt for families other than IPv4 and IPv6 or
// an address of the wrong length.
std::optional<interfaceAddress> decodeAddressMessage(rtnetlink::Bytes payload);

// Gives each link its addresses (by index), sorts every list and the links.
std::vector<lanInterface> assembleInterfaces(std::vector<lanInterface> links,
                                             const std::vector<interfaceAddress>& addresses);

// Every interface of this host. Fails only when the links cannot be listed;
// when the addresses cannot be read, the interfaces come without them.
Result<std::vector<lanInterface>> enumerateLANInterfaces(const CancelToken& token);

}  // namespace tessivar
