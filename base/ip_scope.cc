#include "base/ip_scope.h"

namespace tessivar {

bool isPrivateIPv4(const boost::asio::ip::address_v4& addr) {
  auto b = addr.to_bytes();
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
}

bool isLocalScanTarget(const boost::asio::ip::address& in) {
  boost::asio::ip::address addr = in;
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v4()) {
    auto b = addr.to_v4().to_bytes();
    return isPrivateIPv4(addr.to_v4()) || b[0] == 127 || (b[0] == 169 && b[1] == 254);
  }
  auto b = addr.to_v6().to_bytes();
  bool unique = (b[0] & 0xFE) == 0xFC;
  bool linkLocal = b[0] == 0xFE && (b[1] & 0xC0) == 0x80;
  return unique || linkLocal || addr.to_v6().is_loopback();
}

}  // namespace tessivar
