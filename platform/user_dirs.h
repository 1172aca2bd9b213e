// The per-user folders programs keep their files in: the configuration,
// cache, data and state (logs) folders. Linux follows the XDG base directories
// (platform/linux/xdg_dirs.h), macOS uses ~/Library (platform/macos/library_dirs.h).
// The home directory is $HOME. Only sources that carry the account's home (the
// tray app's, processUserDirSourcesWithAccountHome) fall back to the password
// database when $HOME is unset or empty; the daemon and tessivarctl have no
// home folder then and use their own fallbacks.
#pragma once

#include <functional>
#include <string>

namespace tessivar::platform {

// Where the folders come from; tests pass their own.
struct UserDirSources {
  // The value of an environment variable; empty when unset.
  std::function<std::string(const char* name)> env;
  // The account's home directory from the password database, asked when
  // $HOME is unset or empty; empty if none. Unset: no such fallback.
  std::function<std::string()> accountHome;
};

// The process environment alone: the home directory is $HOME.
UserDirSources processUserDirSources();
// The process environment and, standing in for an unset or empty $HOME, the
// password entry of the real user. For the tray app: its folders are the
// desktop's, which knows the account's home without $HOME.
UserDirSources processUserDirSourcesWithAccountHome();

// $HOME from `src`, else the account's home when `src` has one; empty when
// neither is known.
std::string homeDir(const UserDirSources& src);

// The per-user folders of this system, cleaned (base/path_text.h: "/a//b/"
// reads "/a/b");
// empty when they cannot be determined.
//   configuration: Linux $XDG_CONFIG_HOME or ~/.config, macOS ~/Library/Application Support
//   cache:         Linux $XDG_CACHE_HOME or ~/.cache, macOS ~/Library/Caches
//   data:          Linux $XDG_DATA_HOME or ~/.local/share, macOS ~/Library/Application Support
//   state (logs):  Linux $XDG_STATE_HOME or ~/.local/state, macOS ~/Library/Logs
std::string userConfigDir(const UserDirSources& src);
std::string userCacheDir(const UserDirSources& src);
std::string userDataDir(const UserDirSources& src);
std::string userStateDir(const UserDirSources& src);
// The same from processUserDirSources() ($HOME only).
std::string userConfigDir();
std::string userCacheDir();
std::string userDataDir();
std::string userStateDir();

}  // namespace tessivar::platform
