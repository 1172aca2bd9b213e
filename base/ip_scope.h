// Which addresses count as private or local: the RFC 1918 ranges, and the
// private, loopback or link-local test that decides which scan and trace
// targets are local.
#pragma once

#include <boost/asio/ip/address.hpp>

namespace tessivar {

// 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
bool isPrivateIPv4(const boost::asio::ip::address_v4& addr);

// Private (10/8, 172.16/12, 192.168/16, fc00::/7), loopback (127/8, ::1) or
// link-local unicast (169.254/16, fe80::/10); IPv4-mapped IPv6 is tested as IPv4.
bool isLocalScanTarget(const boost::asio::ip::address& addr);

}  // namespace tessivar
