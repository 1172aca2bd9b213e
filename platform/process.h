// Process calls that differ between systems or that a portable program should
// not spell out itself:
// - a pipe whose ends close on exec from the moment they exist (so that a
//   child started at the same time by another thread never inherits them),
// - a descriptor that becomes readable when a child exits (so that the child
//   runner waits for the exit in the same poll as for the child's output),
// - whether a process exists,
// - a parent-death signal for a child about to run another program.
#pragma once

#include <sys/types.h>

#include "base/result.h"

namespace tessivar::platform {

// Both ends close on exec; fds[0] reads, fds[1] writes. Errors read "pipe: <reason>".
Status makeCloseOnExecPipe(int fds[2]);

// A descriptor that polls readable once `pid` (a child of this process) has
// exited, or -1 when the system offers none; the caller then checks for the
// exit on a short tick. The caller closes it.
int openExitDescriptor(pid_t pid);

// True when a process `pid` exists, tested with the null signal: also when it
// belongs to another user (the test is refused with EPERM) and when it has
// exited but not yet been waited for. False for pid <= 0.
bool processExists(int pid);

// For a forked child before it runs another program (Qt's
// QProcess::setChildProcessModifier runs it there): the child gets `signal`
// when its parent ends, and at once when the parent has already ended
// (getppid() is no longer `expectedParentPid`, the parent's pid as the
// parent saw it before the fork). Only async-signal-safe calls.
//
// Linux sends the signal when the thread that forked the child ends, not the
// whole process: fork from the main thread (QProcess started on the GUI
// thread does). macOS has no such request; there it does nothing and the
// parent must end its children itself.
void dieWithParentInChild(int signal, int expectedParentPid);

}  // namespace tessivar::platform
