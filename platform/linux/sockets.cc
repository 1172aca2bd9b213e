#include "platform/sockets.h"

#include <sys/socket.h>

namespace tessivar::platform {

int openNonBlockingStreamSocket(int family) {
  return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

}  // namespace tessivar::platform
