// How a folder is shown in the desktop's file manager: on Linux `xdg-open
// FOLDER` (the macOS binding, still to come, runs `open FOLDER`). The
// command exits non-zero (or cannot be started) when no file manager opened
// it.
#pragma once

#include <string>
#include <vector>

namespace tessivar::app::platform {

// The program and its arguments.
std::vector<std::string> folderOpenerCommand(const std::string& folder);

}  // namespace tessivar::app::platform
