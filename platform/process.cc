/*
 * Probes a pid with kill(), first refusing values that address process groups.
 */
#include "platform/process.h"

#include <signal.h>

#include <cerrno>

namespace tessivar::platform {

bool processExists(int pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace tessivar::platform
