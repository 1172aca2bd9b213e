// XDG base folders: $XDG_DATA_HOME (default ~/.local/share) for application
// data and $XDG_STATE_HOME (default ~/.local/state) for logs. Relative values
// are ignored, as the XDG base-directory rules say.
#include "app/platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tessivar::app::platform {

namespace fs = std::filesystem;

namespace {

fs::path homeFrom(const EnvLookup& env) {
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return fs::path("/");
}

fs::path xdgFolder(const EnvLookup& env, const char* name, const fs::path& fallback) {
  if (auto v = env(name); v && !v->empty() && fs::path(*v).is_absolute()) return fs::path(*v);
  return fallback;
}

}  // namespace

BaseFolders baseFoldersFrom(const EnvLookup& env) {
  const fs::path home = homeFrom(env);
  return {xdgFolder(env, "XDG_DATA_HOME", home / ".local" / "share"),
          xdgFolder(env, "XDG_STATE_HOME", home / ".local" / "state")};
}

BaseFolders userBaseFolders() {
  return baseFoldersFrom([](const char* name) -> std::optional<std::string> {
    if (const char* v = std::getenv(name)) return std::string(v);
    return std::nullopt;
  });
}

}  // namespace tessivar::app::platform
