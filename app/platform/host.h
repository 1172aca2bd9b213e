// Small facts about this computer and its processes that the app needs: the
// local host name as one DNS label, and whether a process id is alive.
#pragma once

#include <optional>
#include <string>

namespace tessivar::app::platform {

// The running system's name as texts name it ("Linux", "macOS").
const char* systemName();

// The host name's first label; none when it is unavailable or empty.
std::optional<std::string> localHostLabel();

// The null-signal test: the process exists, also when signalling it is not
// permitted (it runs as another user).
bool processExists(int pid);

}  // namespace tessivar::app::platform
