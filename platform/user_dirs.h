// The per-user folders the daemon keeps its files in: the configuration
// folder (default of -config) and the cache folder (capture files).
//
// Linux follows the XDG base directories: $XDG_CONFIG_HOME / $XDG_CACHE_HOME
// when set to an absolute path, else ~/.config / ~/.cache. macOS uses
// ~/Library/Application Support and ~/Library/Caches. The home directory is
// $HOME, else the account's entry in the password database.
#pragma once

#include <functional>
#include <string>

namespace tessivar {

// Where the folders come from; tests pass their own.
struct userDirSources {
  // The value of an environment variable; empty when unset.
  std::function<std::string(const char* name)> env;
  // The account's home directory from the password database; empty if none.
  std::function<std::string()> accountHome;
};

// The process environment and the password entry of the real user.
userDirSources processUserDirSources();

// The per-user configuration / cache folder; empty when it cannot be determined.
std::string userConfigDir(const userDirSources& src);
std::string userCacheDir(const userDirSources& src);

// The configuration folder joined with tessivar/tessivard, or ".tessivard"
// (relative to the working directory) without a per-user folder.
std::string defaultConfigDir(const userDirSources& src);
std::string defaultConfigDir();
std::string userCacheDir();

}  // namespace tessivar
