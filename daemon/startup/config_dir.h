// The default of -config: the per-user configuration folder of this system
// (platform/user_dirs.h) joined with tessivar/tessivard.
#pragma once

#include <string>

#include "platform/user_dirs.h"

namespace tessivar {

// The configuration folder joined with tessivar/tessivard, or ".tessivard"
// (relative to the working directory) without a per-user folder.
std::string defaultConfigDir(const platform::UserDirSources& src);
// The same from the process environment (platform::processUserDirSources: the
// home folder is $HOME, never the password database's entry).
std::string defaultConfigDir();

}  // namespace tessivar
