// IP address literals as the daemon reads and writes them: a literal is a
// dotted quad or IPv6 text without a zone and never a host name; the
// canonical text is a dotted quad for IPv4 and IPv4-mapped addresses and
// compressed hexadecimal IPv6 otherwise.
//
// The IPv6 writer is our own: inet_ntop (and so Boost's to_string) prints
// addresses whose first 96 bits are zero in the old IPv4-compatible form
// ("::1.2.3.4"), which is not the canonical text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace tessivar {

std::optional<boost::asio::ip::address> parseIPLiteral(std::string_view text);
std::string canonicalIPText(const boost::asio::ip::address& addr);

}  // namespace tessivar
