#include "app/platform/host.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace tessivar::app::platform {

const char* systemName() {
  return "Linux";
}

std::optional<std::string> localHostLabel() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  std::string name(buf);
  if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  if (name.empty()) return std::nullopt;
  return name;
}

bool processExists(int pid) {
  if (pid <= 0) return false;
  if (kill(pid, 0) == 0) return true;
  return errno == EPERM;
}

}  // namespace tessivar::app::platform
