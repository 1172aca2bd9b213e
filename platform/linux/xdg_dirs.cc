#include "platform/linux/xdg_dirs.h"

#include <filesystem>

#include "base/path_text.h"

namespace tessivar::platform {
namespace {

// `xdgVar` when it names an absolute path, else `fallback` under the home
// directory; cleaned ("/a//b/" reads "/a/b").
std::string baseDir(const UserDirSources& src, const char* xdgVar, const char* fallback) {
  std::string xdg = src.env ? src.env(xdgVar) : std::string();
  if (!xdg.empty() && std::filesystem::path(xdg).is_absolute()) return cleanPath(xdg);
  std::string home = homeDir(src);
  if (home.empty()) return {};
  return cleanPath((std::filesystem::path(home) / fallback).string());
}

}  // namespace

std::string xdg::configDir(const UserDirSources& src) {
  return baseDir(src, "XDG_CONFIG_HOME", ".config");
}

std::string xdg::cacheDir(const UserDirSources& src) {
  return baseDir(src, "XDG_CACHE_HOME", ".cache");
}

std::string xdg::dataDir(const UserDirSources& src) {
  return baseDir(src, "XDG_DATA_HOME", ".local/share");
}

std::string xdg::stateDir(const UserDirSources& src) {
  return baseDir(src, "XDG_STATE_HOME", ".local/state");
}

std::string userConfigDir(const UserDirSources& src) {
  return xdg::configDir(src);
}

std::string userCacheDir(const UserDirSources& src) {
  return xdg::cacheDir(src);
}

std::string userDataDir(const UserDirSources& src) {
  return xdg::dataDir(src);
}

std::string userStateDir(const UserDirSources& src) {
  return xdg::stateDir(src);
}

}  // namespace tessivar::platform
