// The two process calls the child runner needs that differ between systems:
// a pipe whose ends close on exec from the moment they exist (so that a child
// started at the same time by another thread never inherits them), and a
// descriptor that becomes readable when a child exits (so that the runner
// waits for the exit in the same poll as for the child's output).
#pragma once

#include <sys/types.h>

#include "protocol/result.h"

namespace tessivar::platform {

// Both ends close on exec; fds[0] reads, fds[1] writes. Errors read "pipe: <reason>".
Status makeCloseOnExecPipe(int fds[2]);

// A descriptor that polls readable once `pid` (a child of this process) has
// exited, or -1 when the system offers none; the caller then checks for the
// exit on a short tick. The caller closes it.
int openExitDescriptor(pid_t pid);

}  // namespace tessivar::platform
