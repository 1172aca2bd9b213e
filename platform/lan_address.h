// The host's LAN IPv4 address: the address the daemon's `-addr lan` binds,
// that the pairing-code file names and that DNS-SD announces, and where the
// companion app reaches the daemon it started. Portable code over the
// interface list and the default route (platform/interfaces.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "platform/interfaces.h"

namespace tessivar::platform {

// The order in which the LAN choice looks at the interfaces: the one that
// carries the default IPv4 route first (`defaultRouteIndex`, when there is
// one), then the others in the order given. So a bridge without carrier
// listed before the LAN interface (docker0, virbr0) does not win over the
// interface the computer's traffic leaves through.
std::vector<NetworkInterface> inLANOrder(std::vector<NetworkInterface> interfaces,
                                         std::optional<int64_t> defaultRouteIndex);

// The LAN choice over `interfaces` in inLANOrder: among interfaces that are
// up and not loopback, the first private IPv4 address (IPv4-mapped IPv6
// counts as IPv4), else the first non-loopback IPv4 address, else nullopt.
std::optional<boost::asio::ip::address_v4> pickLANIPv4(
    const std::vector<NetworkInterface>& interfaces,
    std::optional<int64_t> defaultRouteIndex = std::nullopt);

// pickLANIPv4 over the interfaces and the default route as they are now, as
// dotted-quad text; nullopt also when the interfaces cannot be listed. The one
// function every program asks for the LAN address.
std::optional<std::string> localIPv4();

}  // namespace tessivar::platform
