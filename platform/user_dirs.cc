/*
 * Builds the sources that the folder lookups read and settles the home directory from them. The
 * folder functions without parameters pass the environment-only sources on to their overloads, so
 * they never reach the password database.
 */
#include "platform/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace tessivar::platform {

UserDirSources processUserDirSources() {
  UserDirSources src;
  src.env = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
  };
  return src;
}

UserDirSources processUserDirSourcesWithAccountHome() {
  UserDirSources src = processUserDirSources();
  src.accountHome = [] {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size; 16384 bytes are used then.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
      return std::string();
    }
    // pw_dir points into `buf`, which ends with this call, so the text is copied out.
    return std::string(found->pw_dir);
  };
  return src;
}

std::string homeDir(const UserDirSources& src) {
  std::string home = src.env ? src.env("HOME") : std::string();
  if (home.empty() && src.accountHome) home = src.accountHome();
  return home;
}

std::string userConfigDir() {
  return userConfigDir(processUserDirSources());
}

std::string userCacheDir() {
  return userCacheDir(processUserDirSources());
}

std::string userDataDir() {
  return userDataDir(processUserDirSources());
}

std::string userStateDir() {
  return userStateDir(processUserDirSources());
}

}  // namespace tessivar::platform
