// AddressWatch on Linux: a NETLINK_ROUTE socket subscribed to the link, IPv4
// address and IPv4 route groups. Each notice only says "look again"; what
// changed is read afresh through localIPv4.
#include "platform/address_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/errno_text.h"

namespace tessivar::platform {

Result<std::unique_ptr<AddressWatch>> AddressWatch::open() {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return Error("address watch: socket: " + errnoText(errno));
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    Error e("address watch: bind: " + errnoText(errno));
    ::close(fd);
    return e;
  }
  return std::unique_ptr<AddressWatch>(new AddressWatch(fd));
}

AddressWatch::~AddressWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool AddressWatch::drain() {
  bool any = false;
  std::vector<uint8_t> buf(16 * 1024);
  for (;;) {
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The socket's buffer overflowed: notices were lost.
    if (n < 0 && errno == ENOBUFS) {
      any = true;
      continue;
    }
    return any;
  }
}

}  // namespace tessivar::platform
