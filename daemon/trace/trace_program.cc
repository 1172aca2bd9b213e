/*
 * Looks for the traceroute program: the fixed paths are tried in order, and the search path is
 * used only when none of them is an executable file.
 */
#include <cstdlib>

#include "daemon/trace/trace.h"
#include "platform/child_process.h"

namespace tessivar {

Result<std::filesystem::path> findTraceroute(const std::vector<std::filesystem::path>& fixedPaths,
                                             std::string_view searchPath) {
  for (const auto& p : fixedPaths) {
    if (platform::isExecutableFile(p)) return p;
  }
  if (auto p = platform::findExecutable("traceroute", searchPath)) return *p;
  return Error("traceroute binary not found on the companion host");
}

Result<std::filesystem::path> tracerouteBinary() {
  static const std::vector<std::filesystem::path> kFixed = {
      "/usr/sbin/traceroute", "/usr/bin/traceroute", "/sbin/traceroute"};
  const char* path = std::getenv("PATH");
  // getenv gives null when PATH is unset, and a string_view must not be built from null.
  return findTraceroute(kFixed, path ? std::string_view(path) : std::string_view());
}

}  // namespace tessivar
