#include "app/core/leftover_daemon.h"

#include <filesystem>
#include <sstream>

#include "base/path_text.h"
#include "protocol/daemon_command_line.h"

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
  // Read as the daemon reads its command line: a process whose arguments
  // the daemon would refuse is no running daemon, and a -config after the
  // first argument that is not a flag is not its folder.
  std::ostringstream ignored;
  auto parsed = protocol::parseDaemonFlags({args.begin() + 1, args.end()}, ignored, "");
  const auto* options = std::get_if<protocol::DaemonOptions>(&parsed);
  if (options == nullptr || options->config.empty()) return false;
  return cleanPath(options->config) == cleanPath(configDir);
}

}  // namespace tessivar::app
