// Socket calls that differ between systems. A socket the daemon drives
// itself must be non-blocking and close on exec from the moment it exists, so
// that a child started at the same time by another thread never inherits it:
// Linux sets both in socket() itself, other systems need fcntl() after it.
#pragma once

namespace tessivar::platform {

// A non-blocking, close-on-exec stream socket of `family` (AF_INET or
// AF_INET6); -1 with errno set when none can be made. The caller closes it.
int openNonBlockingStreamSocket(int family);

}  // namespace tessivar::platform
