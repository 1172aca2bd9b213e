// The system's process list: each process's id, real user, arguments and
// executable, for finding a program by what it runs (the companion app looks
// for daemons it did not start itself). Linux reads /proc.
#pragma once

#include <string>
#include <vector>

namespace tessivar::platform {

struct ProcessEntry {
  int pid = 0;
  unsigned uid = 0;               // the real user id
  std::vector<std::string> args;  // argv as the process shows it; empty for kernel threads
  // The executable's path as the system gives it (on Linux a file deleted or
  // replaced since the start reads "<path> (deleted)"); empty when it cannot
  // be read (another user's process, a kernel thread) or the process is gone.
  std::string executable;
};

// Every process that could be read, in no particular order. A process that
// ends while the list is made is left out.
std::vector<ProcessEntry> listProcesses();

}  // namespace tessivar::platform
