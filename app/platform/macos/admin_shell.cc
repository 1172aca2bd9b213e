// macOS: the AppleScript runner with administrator privileges; a cancelled
// prompt ends it with a non-zero status.
#include "app/platform/admin_shell.h"

#include "app/platform/macos/apple_script.h"

namespace tessivar::app::platform {

std::vector<std::string> adminShellCommand(const std::string& script) {
  return macos::osascriptAdminCommand(script);
}

}  // namespace tessivar::app::platform

namespace tessivar::app::platform {

const char* systemName() {
  return "macOS";
}

}  // namespace tessivar::app::platform
