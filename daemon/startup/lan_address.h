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

namespace tessivar {

// One network interface as the system lists it.
struct NetInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::vector<boost::asio::ip::address> addresses;  // in the system's order
};

// The interfaces in the system's order; nullopt when they cannot be listed.
std::optional<std::vector<NetInterface>> listInterfaces();

// The LAN choice over `interfaces`: among interfaces that are up and not
// loopback, the first private IPv4 address (IPv4-mapped IPv6 counts as
// IPv4), else the first non-loopback IPv4 address, else nullopt.
std::optional<boost::asio::ip::address_v4> pickLANIPv4(const std::vector<NetInterface>& interfaces);

// pickLANIPv4 over the interfaces as they are now, as dotted-quad text.
std::optional<std::string> localIPv4();

// A DNS label from a host name: ".local" dropped, every character other than
// ASCII letters, digits and "-" made one "-", dashes trimmed from both ends,
// "tessivard" when nothing is left, cut to 48 bytes.
std::string sanitizeDNSLabel(std::string_view hostName);

// The system host name; nullopt when it cannot be read or is empty.
std::optional<std::string> systemHostName();

// sanitizeDNSLabel of the host name, or of "tessivard" when there is none.
std::string hostLabel();

// The host a phone should reach: the given LAN address, else the host
// name's label followed by ".local", else empty.
std::string pairingAddressFrom(const std::optional<std::string>& lanIPv4,
                               const std::optional<std::string>& hostName);

// pairingAddressFrom(localIPv4(), systemHostName()).
std::string localPairingAddress();

}  // namespace tessivar
