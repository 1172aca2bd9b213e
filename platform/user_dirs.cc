#include "platform/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace tessivar {
namespace {

namespace fs = std::filesystem;

std::string homeDir(const userDirSources& src) {
  std::string home = src.env ? src.env("HOME") : std::string();
  if (home.empty() && src.accountHome) home = src.accountHome();
  return home;
}

// A path without doubled separators, "." steps or a trailing separator.
std::string clean(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// `xdgVar` when it names an absolute path, else `fallback` under the home
// directory; cleaned ("/a//b/" → "/a/b").
std::string baseDir(const userDirSources& src, const char* xdgVar, const char* fallback) {
#if defined(__APPLE__)
  (void)xdgVar;
#else
  std::string xdg = src.env ? src.env(xdgVar) : std::string();
  if (!xdg.empty() && fs::path(xdg).is_absolute()) {
    return clean(xdg);
  }
#endif
  std::string home = homeDir(src);
  if (home.empty()) return {};
  return clean(fs::path(home) / fallback);
}

#if defined(__APPLE__)
constexpr const char* kConfigFallback = "Library/Application Support";
constexpr const char* kCacheFallback = "Library/Caches";
#else
constexpr const char* kConfigFallback = ".config";
constexpr const char* kCacheFallback = ".cache";
#endif

}  // namespace

userDirSources processUserDirSources() {
  userDirSources src;
  src.env = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
  };
  src.accountHome = [] {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
      return std::string();
    }
    return std::string(found->pw_dir);
  };
  return src;
}

std::string userConfigDir(const userDirSources& src) {
  return baseDir(src, "XDG_CONFIG_HOME", kConfigFallback);
}

std::string userCacheDir(const userDirSources& src) {
  return baseDir(src, "XDG_CACHE_HOME", kCacheFallback);
}

std::string defaultConfigDir(const userDirSources& src) {
  std::string base = userConfigDir(src);
  if (base.empty()) return ".tessivard";
  return (fs::path(base) / "tessivar" / "tessivard").string();
}

std::string defaultConfigDir() {
  return defaultConfigDir(processUserDirSources());
}
std::string userCacheDir() {
  return userCacheDir(processUserDirSources());
}

}  // namespace tessivar
