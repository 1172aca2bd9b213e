// The host's LAN IPv4 address and its host-name label: the address that
// `-addr lan` binds, that the pairing-code file names and that DNS-SD
// announces, and the label used for the DNS-SD names and the ".local"
// fallback host.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "platform/interfaces.h"

namespace tessivar {

// The LAN choice over `interfaces`: among interfaces that are up and not
// loopback, the first private IPv4 address (IPv4-mapped IPv6 counts as
// IPv4), else the first non-loopback IPv4 address, else nullopt.
std::optional<boost::asio::ip::address_v4> pickLANIPv4(
    const std::vector<platform::NetworkInterface>& interfaces);

// pickLANIPv4 over the interfaces as they are now (platform/interfaces.h), as
// dotted-quad text; nullopt also when they cannot be listed.
std::optional<std::string> localIPv4();

// A DNS label from a host name: ".local" dropped, every character other than
// ASCII letters, digits and "-" made one "-", dashes trimmed from both ends,
// "tessivard" when nothing is left, cut to 48 bytes.
std::string sanitizeDNSLabel(std::string_view hostName);

// sanitizeDNSLabel of the system host name (platform/host_name.h), or of
// "tessivard" when there is none.
std::string hostLabel();

// The host a phone should reach: the given LAN address, else the host
// name's label followed by ".local", else empty.
std::string pairingAddressFrom(const std::optional<std::string>& lanIPv4,
                               const std::optional<std::string>& hostName);

// pairingAddressFrom(localIPv4(), platform::systemHostName()).
std::string localPairingAddress();

}  // namespace tessivar
