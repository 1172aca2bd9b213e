// How a shell command runs with administrator rights on this OS: on Linux
// `pkexec /bin/sh -c SCRIPT` (a dismissed or refused prompt exits 126 or
// 127). The macOS binding, still to come with the macOS app, runs the
// AppleScript runner with administrator privileges
// (app/platform/macos/apple_script.h has its command).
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
