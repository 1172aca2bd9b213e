#include "platform/linux/processes.h"

#include <charconv>
#include <system_error>
#include <utility>

#include "base/file_read.h"

namespace tessivar::platform {
namespace procfs {
namespace {

namespace fs = std::filesystem;

// The whole file, or nullopt when it cannot be opened or read: a process
// that ends between the open and the read makes the read fail (ESRCH).
std::optional<std::string> readAll(const fs::path& p) {
  auto bytes = readWholeFile(p.string());
  if (!bytes || !*bytes) return std::nullopt;
  return std::move(**bytes);
}

std::optional<int> pidOf(const std::string& name) {
  int pid = 0;
  auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || p != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

std::optional<unsigned> realUidFromStatus(std::string_view status) {
  size_t at = 0;
  while (at < status.size()) {
    size_t end = status.find('\n', at);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(at, end - at);
    at = end + 1;
    if (line.substr(0, 4) != "Uid:") continue;
    line.remove_prefix(4);
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string_view::npos) return std::nullopt;
    line.remove_prefix(b);
    unsigned uid = 0;
    auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), uid);
    if (ec != std::errc() || p == line.data()) return std::nullopt;
    if (p != line.data() + line.size() && *p != ' ' && *p != '\t') return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

std::vector<std::string> argsFromCmdline(std::string_view cmdline) {
  std::vector<std::string> args;
  size_t at = 0;
  while (at < cmdline.size()) {
    size_t nul = cmdline.find('\0', at);
    if (nul == std::string_view::npos) nul = cmdline.size();
    args.emplace_back(cmdline.substr(at, nul - at));
    at = nul + 1;
  }
  return args;
}

std::vector<ProcessEntry> listProcessesIn(const fs::path& procRoot) {
  std::vector<ProcessEntry> out;
  std::error_code ec;
  fs::directory_iterator it(procRoot, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto pid = pidOf(it->path().filename().string());
    if (!pid) continue;
    // A process that ends now takes its folder with it: then it is left out.
    auto status = readAll(it->path() / "status");
    if (!status) continue;
    auto uid = realUidFromStatus(*status);
    if (!uid) continue;
    ProcessEntry e;
    e.pid = *pid;
    e.uid = *uid;
    if (auto cmdline = readAll(it->path() / "cmdline")) e.args = argsFromCmdline(*cmdline);
    std::error_code linkErr;
    fs::path exe = fs::read_symlink(it->path() / "exe", linkErr);
    if (!linkErr) e.executable = exe.string();
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace procfs

std::vector<ProcessEntry> listProcesses() {
  return procfs::listProcessesIn("/proc");
}

}  // namespace tessivar::platform
