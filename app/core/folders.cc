#include "app/core/folders.h"

#include <charconv>
#include <limits>

#include "base/path_text.h"
#include "protocol/daemon_command_line.h"

namespace tessivar::app {

namespace fs = std::filesystem;

CompanionFolders companionFolders(const fs::path& applicationData, const fs::path& logs) {
  return {applicationData / "Pellux Orvat" / "Companion", logs / "Pellux Orvat"};
}

std::vector<std::string> daemonArguments(std::string_view port, const CompanionFolders& folders) {
  return protocol::companionDaemonArguments(port, cleanPath(folders.configDir().string()),
                                            cleanPath(folders.pairingCodeFile().string()));
}

std::vector<fs::path> daemonBinaryCandidates(const fs::path& appDir, std::string_view binaryName) {
  fs::path dir = appDir.lexically_normal();
  if (!dir.has_filename() && dir.has_parent_path()) dir = dir.parent_path();
  return {dir / binaryName, dir.parent_path() / "libexec" / "tessivar" / binaryName};
}

std::optional<int> parsePidText(std::string_view text) {
  const char* ws = " \t\r\n\v\f";
  auto b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return std::nullopt;
  auto e = text.find_last_not_of(ws);
  std::string_view s = text.substr(b, e - b + 1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  long long value = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  if (value <= 0 || value > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace tessivar::app
