#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "base/errno_text.h"

namespace tessivar::platform {

Status makeCloseOnExecPipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error("pipe: " + errnoText(errno));
  return Status::Ok();
}

int openExitDescriptor(pid_t pid) {
#if defined(SYS_pidfd_open)
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

void dieWithParentInChild(int signal, int expectedParentPid) {
  ::prctl(PR_SET_PDEATHSIG, static_cast<unsigned long>(signal));
  // The parent may have ended between the fork and the request: the request
  // then never fires, and the child has been handed to another process.
  if (::getppid() != static_cast<pid_t>(expectedParentPid)) ::raise(signal);
}

}  // namespace tessivar::platform
