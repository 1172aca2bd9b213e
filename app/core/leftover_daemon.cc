#include "app/core/leftover_daemon.h"

#include <filesystem>
#include <optional>

#include "base/path_text.h"

namespace tessivar::app {

namespace {

std::string fileName(std::string_view path) {
  return std::filesystem::path(std::string(path)).filename().string();
}

}  // namespace

bool isLeftoverDaemon(const std::vector<std::string>& args, std::string_view executable,
                      std::string_view binaryName, std::string_view configDir) {
  if (args.empty()) return false;
  const bool named = fileName(args.front()) == binaryName ||
                     (!executable.empty() && fileName(executable) == binaryName);
  if (!named) return false;
  std::optional<std::string> config;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "--") break;
    if (a.size() < 2 || a[0] != '-') continue;
    a.remove_prefix(a[1] == '-' ? 2 : 1);
    const auto eq = a.find('=');
    const std::string_view name = a.substr(0, eq);
    if (name != "config") continue;
    if (eq != std::string_view::npos) {
      config = std::string(a.substr(eq + 1));
    } else if (i + 1 < args.size()) {
      config = args[++i];
    }
  }
  return config && !config->empty() && cleanPath(*config) == cleanPath(configDir);
}

}  // namespace tessivar::app
