// Which targets count as local: private, loopback or link-local addresses.
#pragma once

#include <boost/asio/ip/address.hpp>

namespace tessivar {

// Private (10/8, 172.16/12, 192.168/16, fc00::/7), loopback (127/8, ::1) or
// link-local unicast (169.254/16, fe80::/10); IPv4-mapped IPv6 is tested as IPv4.
bool isLocalScanTarget(const boost::asio::ip::address& addr);

}  // namespace tessivar
