#include "daemon/startup/config_dir.h"

#include <filesystem>

namespace tessivar {

std::string defaultConfigDir(const platform::UserDirSources& src) {
  std::string base = platform::userConfigDir(src);
  if (base.empty()) return ".tessivard";
  return (std::filesystem::path(base) / "tessivar" / "tessivard").string();
}

std::string defaultConfigDir() {
  return defaultConfigDir(platform::processUserDirSources());
}

}  // namespace tessivar
