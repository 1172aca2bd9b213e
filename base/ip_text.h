// IP address literals as the daemon reads and writes them. Reading accepts
// only a bare dotted quad or IPv6 text: no port, no brackets, no zone suffix
// and no host name. Writing gives the canonical form: a dotted quad for IPv4
// and IPv4-mapped IPv6, otherwise lower-case IPv6 with the longest run of two
// or more zero groups compressed (RFC 5952). The writer is our own because
// inet_ntop prints IPv4-compatible addresses (::1.2.3.4) in a mixed form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace tessivar {

// The address, or nullopt when `text` is not a bare IP literal.
std::optional<boost::asio::ip::address> parseIPLiteral(std::string_view text);

// The first 12 bytes of an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
inline constexpr unsigned char kIPv4MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// An IPv4-mapped IPv6 address as IPv4; every other address unchanged.
boost::asio::ip::address unmapIPv4(const boost::asio::ip::address& addr);

// The canonical text of `addr`.
std::string canonicalIPText(const boost::asio::ip::address& addr);

// The canonical text of a raw address of 4 or 16 bytes; empty for any other length.
std::string canonicalIPText(const unsigned char* bytes, size_t len);

}  // namespace tessivar
