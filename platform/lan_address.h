// The host's LAN IPv4 address: the address the daemon's `-addr lan` binds,
// that the pairing-code file names and that DNS-SD announces, and where the
// companion app reaches the daemon it started. Portable code over the
// interface list (platform/interfaces.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "platform/interfaces.h"

namespace tessivar::platform {

// The LAN choice over `interfaces`: among interfaces that are up and not
// loopback, the first private IPv4 address (IPv4-mapped IPv6 counts as
// IPv4), else the first non-loopback IPv4 address, else nullopt.
std::optional<boost::asio::ip::address_v4> pickLANIPv4(
    const std::vector<NetworkInterface>& interfaces);

// pickLANIPv4 over the interfaces as they are now, as dotted-quad text;
// nullopt also when they cannot be listed.
std::optional<std::string> localIPv4();

}  // namespace tessivar::platform
