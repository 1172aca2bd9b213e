// The system's network interfaces: the one enumeration that the LAN address,
// the LAN snapshot and everything else that asks about interfaces use. It
// sends nothing on the network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "base/cancel.h"
#include "base/result.h"

namespace tessivar::platform {

// The interface flags the daemon reports.
struct InterfaceFlags {
  bool up = false;
  bool broadcast = false;
  bool loopback = false;
  bool pointToPoint = false;
  bool multicast = false;
  bool running = false;

  bool operator==(const InterfaceFlags&) const = default;
};

// One address of an interface: on a point-to-point link the local end.
struct InterfaceAddress {
  boost::asio::ip::address ip;  // without an IPv6 zone
  int prefixLength = 0;

  bool operator==(const InterfaceAddress&) const = default;
};

struct NetworkInterface {
  std::string name;
  int64_t index = 0;
  int64_t mtu = 0;                    // 0 when the system did not say
  std::vector<uint8_t> hardwareAddr;  // as the system gives it; empty when none
  InterfaceFlags flags;
  std::vector<InterfaceAddress> addresses;  // in the system's order

  bool operator==(const NetworkInterface&) const = default;
};

// Every interface in the system's order, each with its addresses in the
// system's order. Fails only when the interfaces cannot be listed (or `token`
// ends first); when only the addresses cannot be read, the interfaces come
// without them.
Result<std::vector<NetworkInterface>> listInterfaces(const CancelToken& token);

// The name the system gives `index` right now; empty when there is none.
std::string interfaceName(int64_t index);

// The index of the interface that carries the default IPv4 route the system
// uses (the lowest metric); nullopt when there is none or the routes cannot
// be read.
std::optional<int64_t> defaultIPv4RouteInterface();

// The routers of the default routes of the main table (the LAN's gateway),
// IPv4 first, as address text (without a zone); a route over several hops
// gives its first hop's. Empty when there is none or the routes cannot be read.
std::vector<std::string> defaultGateways();

}  // namespace tessivar::platform
