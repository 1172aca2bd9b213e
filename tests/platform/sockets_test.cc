// The socket calls that differ between systems: what they promise, checked on
// the descriptor itself.
#include "platform/sockets.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace tessivar {
namespace {

TEST(Sockets, AStreamSocketIsNonBlockingAndClosesOnExec) {
  for (int family : {AF_INET, AF_INET6}) {
    int fd = platform::openNonBlockingStreamSocket(family);
    if (fd < 0 && family == AF_INET6 && errno == EAFNOSUPPORT) continue;  // no IPv6 here
    ASSERT_GE(fd, 0) << family << ": " << errno;
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << family;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << family;
    int type = 0;
    socklen_t len = sizeof type;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len), 0);
    EXPECT_EQ(type, SOCK_STREAM) << family;
    int domain = 0;
    len = sizeof domain;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len), 0);
    EXPECT_EQ(domain, family);
    // Non-blocking: a connect to a port nobody listens on does not wait.
    if (family == AF_INET) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(9);
      int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
      EXPECT_TRUE(rc == 0 || errno == EINPROGRESS || errno == ECONNREFUSED) << errno;
    }
    ::close(fd);
  }
}

TEST(Sockets, AFamilyTheSystemDoesNotKnowIsMinusOneWithErrno) {
  errno = 0;
  EXPECT_EQ(platform::openNonBlockingStreamSocket(-1), -1);
  EXPECT_NE(errno, 0);
}

}  // namespace
}  // namespace tessivar
