// The LAN snapshot: every network interface of this host with its flags and
// addresses, and the neighbours its ARP (IPv4) and NDP (IPv6) caches hold.
// Answers `lan.snapshot` and feeds the LAN watcher. Sends nothing on the
// network.
//
// The interfaces and both neighbour tables come from the platform layer
// (platform/interfaces.h, platform/neighbors.h); this file turns them into the
// records phones read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"
#include "platform/interfaces.h"
#include "platform/neighbors.h"
#include "protocol/wire_json.h"

namespace tessivar {

// One network interface.
struct LANInterface {
  std::string name;
  int64_t index = 0;
  int64_t mtu = 0;
  std::string hardwareAddr;              // omitted when empty
  std::vector<std::string> flags;        // fixed order; omitted when empty
  std::vector<std::string> addresses;    // "addr/prefix", sorted; omitted when empty
  std::vector<std::string> privateIPv4;  // RFC 1918 dotted quads, sorted; omitted when empty

  protocol::JSON toJSON() const;
  bool operator==(const LANInterface&) const = default;
};

// One entry of the ARP or NDP cache.
struct LANNeighbor {
  std::string ip;
  std::string hardwareAddr;  // omitted when empty
  std::string interface;     // omitted when empty
  std::string family;        // "ipv4" or "ipv6"
  std::string source;        // "arp" or "ndp"
  std::string state;         // omitted when empty

  protocol::JSON toJSON() const;
  bool operator==(const LANNeighbor&) const = default;
};

// The result of `lan.snapshot`: `interfaces` always present, `neighbors`
// omitted when empty.
struct LANSnapshotResult {
  std::vector<LANInterface> interfaces;
  std::vector<LANNeighbor> neighbors;

  protocol::JSON toJSON() const;
};

// Names of the set flags among up, broadcast, loopback, point-to-point,
// multicast and running, always in that order.
std::vector<std::string> interfaceFlagNames(const platform::InterfaceFlags& flags);

// "addr/prefix" of one interface address ("192.168.1.10/24", "fe80::1/64").
std::string interfaceAddressText(const platform::InterfaceAddress& address);

// The bare dotted quad when the address is an RFC 1918 IPv4 address (also
// written IPv4-mapped); empty otherwise.
std::string privateIPv4Text(const boost::asio::ip::address& ip);

// One interface as the snapshot writes it: flags by name, the link-layer
// address as text, every address as "addr/prefix" and the private IPv4
// addresses, each list sorted.
LANInterface toLANInterface(const platform::NetworkInterface& interface);

// One neighbour table entry: family "ipv4" with source "arp", or "ipv6" with
// source "ndp".
LANNeighbor toLANNeighbor(const platform::Neighbor& entry, platform::IPFamily family);

// By name as byte strings, equal names by index.
void sortLANInterfaces(std::vector<LANInterface>& interfaces);
// By interface name, then family, then IP text, each as byte strings.
void sortLANNeighbors(std::vector<LANNeighbor>& neighbors);

// Every interface, unfiltered, then the neighbours. The only error is a
// failure to enumerate the interfaces (or `token` ending first); neighbour
// collection never fails the snapshot.
Result<LANSnapshotResult> lanSnapshot(const CancelToken& token);

// The IPv4 entries, then the IPv6 entries, sorted. A table that cannot be
// read contributes nothing.
std::vector<LANNeighbor> lanNeighbors(const CancelToken& token);

// Whether the IPv4 (arp) or IPv6 (ndp) neighbour source works here.
bool arpAvailable();
bool ndpAvailable();

}  // namespace tessivar
