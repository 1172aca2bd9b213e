// How a shell command runs with administrator rights on this OS: on Linux
// `pkexec /bin/sh -c SCRIPT` (a dismissed or refused prompt exits 126 or
// 127), on macOS the AppleScript runner with administrator privileges.
#pragma once

#include <string>
#include <vector>

namespace tessivar::app::platform {

// The program and its arguments.
std::vector<std::string> adminShellCommand(const std::string& script);

}  // namespace tessivar::app::platform
