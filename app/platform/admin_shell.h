// How a shell command runs with administrator rights on this OS: on Linux
// `pkexec /bin/sh -c SCRIPT` (a dismissed or refused prompt exits 126 or
// 127), on macOS the AppleScript runner with administrator privileges.
#pragma once

#include <string>
#include <vector>

namespace tessivar::app::platform {

// The program and its arguments.
std::vector<std::string> adminShellCommand(const std::string& script);

// The system that asks for the approval, as the app's texts name it
// ("Linux", "macOS").
const char* systemName();

}  // namespace tessivar::app::platform
