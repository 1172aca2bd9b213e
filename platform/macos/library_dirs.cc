#include "platform/macos/library_dirs.h"

#include <filesystem>

#include "base/path_text.h"

namespace tessivar::platform::macos {
namespace {

// `sub` under the home directory, cleaned; empty without a home directory.
std::string underHome(const UserDirSources& src, const char* sub) {
  std::string home = homeDir(src);
  if (home.empty()) return {};
  return cleanPath((std::filesystem::path(home) / sub).string());
}

}  // namespace

std::string configDir(const UserDirSources& src) {
  return underHome(src, "Library/Application Support");
}

std::string cacheDir(const UserDirSources& src) {
  return underHome(src, "Library/Caches");
}

std::string dataDir(const UserDirSources& src) {
  return underHome(src, "Library/Application Support");
}

std::string stateDir(const UserDirSources& src) {
  return underHome(src, "Library/Logs");
}

}  // namespace tessivar::platform::macos
