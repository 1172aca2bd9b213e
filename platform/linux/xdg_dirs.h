// The XDG base-directory rules for the per-user folders on Linux:
// $XDG_CONFIG_HOME / $XDG_CACHE_HOME when set to an absolute path, else
// ~/.config / ~/.cache.
#pragma once

#include <string>

#include "platform/user_dirs.h"

namespace tessivar::platform::xdg {

std::string configDir(const UserDirSources& src);
std::string cacheDir(const UserDirSources& src);

}  // namespace tessivar::platform::xdg
