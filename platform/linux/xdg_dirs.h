// The XDG base-directory rules for the per-user folders on Linux:
// $XDG_CONFIG_HOME, $XDG_CACHE_HOME, $XDG_DATA_HOME and $XDG_STATE_HOME when
// set to an absolute path (a relative value is ignored), else ~/.config,
// ~/.cache, ~/.local/share and ~/.local/state.
#pragma once

#include <string>

#include "platform/user_dirs.h"

namespace tessivar::platform::xdg {

std::string configDir(const UserDirSources& src);
std::string cacheDir(const UserDirSources& src);
std::string dataDir(const UserDirSources& src);
std::string stateDir(const UserDirSources& src);

}  // namespace tessivar::platform::xdg
