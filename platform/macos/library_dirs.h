// The per-user folders on macOS: ~/Library/Application Support for
// configuration and data, ~/Library/Caches and ~/Library/Logs. Pure functions of their sources,
// built on every system so that the tests cover them here too.
#pragma once

#include <string>

#include "platform/user_dirs.h"

namespace tessivar::platform::macos {

std::string configDir(const UserDirSources& src);
std::string cacheDir(const UserDirSources& src);
std::string dataDir(const UserDirSources& src);
std::string stateDir(const UserDirSources& src);

}  // namespace tessivar::platform::macos
