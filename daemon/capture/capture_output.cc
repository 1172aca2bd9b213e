#include "daemon/capture/capture_output.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/errno_text.h"
#include "base/make_dirs.h"
#include "daemon/capture/capture_limits.h"
#include "protocol/crypto.h"

namespace tessivar {
namespace {

namespace fs = std::filesystem;

std::string reason(const std::error_code& ec) {
  std::string s = ec.message();
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

bool vanished(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory;
}

// One capture file found while pruning.
struct CaptureFile {
  std::string path;
  int64_t size = 0;
  std::chrono::system_clock::time_point modified;
};

// The extension from the last "." of the name, as the folder's rule reads it.
bool hasCaptureExtension(const std::string& name) {
  auto dot = name.rfind('.');
  return dot != std::string::npos && name.compare(dot, std::string::npos, ".pcap") == 0;
}

Status removeFile(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && !vanished(ec)) return Error("remove " + path + ": " + reason(ec));
  return Status::Ok();
}

}  // namespace

std::string captureBaseDir(const platform::UserDirSources& src) {
  std::string base = platform::userCacheDir(src);
  if (base.empty() && src.env) base = src.env("TMPDIR");
  if (base.empty()) base = "/tmp";
  return base;
}

std::string captureFolder(const platform::UserDirSources& src) {
  return (fs::path(captureBaseDir(src)) / "tessivar" / "captures").lexically_normal().string();
}

std::string captureFileName(const protocol::WallTime& start, const std::array<uint8_t, 4>& random) {
  const std::time_t secs = static_cast<std::time_t>(start.unixSeconds);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : random) {
    hex += kHex[b >> 4];
    hex += kHex[b & 0x0F];
  }
  return std::string("capture-") + stamp + "-" + hex + ".pcap";
}

Result<std::string> captureOutputPath(const protocol::WallTime& start,
                                      const platform::UserDirSources& src) {
  const std::string folder = captureFolder(src);
  if (auto st = makeDirs(folder, 0700); !st) return st.error();
  if (auto st = pruneCaptureDirectory(folder, start.timePoint()); !st) return st.error();
  std::array<uint8_t, 4> random{};
  if (auto st = protocol::randomBytes(random); !st) return st.error();
  return (fs::path(folder) / captureFileName(start, random)).string();
}

Result<std::string> captureOutputPath(const protocol::WallTime& start) {
  return captureOutputPath(start, platform::processUserDirSources());
}

Status pruneCaptureDirectory(const std::string& folder, std::chrono::system_clock::time_point now) {
  const auto cutoff = now - kCaptureFileMaxAge;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return Error("open " + folder + ": " + reason(ec));

  std::vector<CaptureFile> kept;
  int64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Error("readdir " + folder + ": " + reason(ec));
    const fs::directory_entry& entry = *it;
    std::error_code typeEc;
    const fs::file_status st = entry.symlink_status(typeEc);
    if (typeEc) {
      if (vanished(typeEc)) continue;
      return Error("lstat " + entry.path().string() + ": " + reason(typeEc));
    }
    if (fs::is_directory(st)) continue;
    if (!hasCaptureExtension(entry.path().filename().string())) continue;

    const std::string path = entry.path().string();
    std::error_code infoEc;
    const auto size = fs::file_size(entry.path(), infoEc);
    fs::file_time_type mtime{};
    if (!infoEc) mtime = fs::last_write_time(entry.path(), infoEc);
    if (infoEc) {
      if (vanished(infoEc)) continue;
      return Error("lstat " + path + ": " + reason(infoEc));
    }
    const auto modified = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(mtime));
    if (modified < cutoff) {
      if (auto s = removeFile(path); !s) return s;
      continue;
    }
    kept.push_back(CaptureFile{path, static_cast<int64_t>(size), modified});
    total += static_cast<int64_t>(size);
  }

  std::sort(kept.begin(), kept.end(),
            [](const CaptureFile& a, const CaptureFile& b) { return a.modified < b.modified; });
  for (const CaptureFile& f : kept) {
    if (total <= kCaptureFolderMaxBytes) break;
    if (auto s = removeFile(f.path); !s) return s;
    total -= f.size;
  }
  return Status::Ok();
}

Result<int> createCaptureFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Error("open " + path + ": " + errnoText(errno));
  return fd;
}

}  // namespace tessivar
