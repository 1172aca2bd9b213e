#include "app/platform/admin_shell.h"

namespace tessivar::app::platform {

std::vector<std::string> adminShellCommand(const std::string& script) {
  return {"pkexec", "/bin/sh", "-c", script};
}

const char* systemName() {
  return "Linux";
}

}  // namespace tessivar::app::platform
