#include "base/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/file_read.h"

namespace tessivar {
namespace {

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary files of `path` are this prefix and six characters.
std::string tempPrefix(const std::string& path) {
  return "." + baseOf(path) + ".tmp-";
}

Status writeAll(int fd, std::string_view bytes, const std::string& name) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("write", name, errno);
    }
    off += static_cast<size_t>(n);
  }
  return Status::Ok();
}

Status syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return pathError("open", folder, errno);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return pathError("sync", folder, err);
  return Status::Ok();
}

}  // namespace

Status writeFileAtomic(const std::string& path, std::string_view bytes, mode_t modeIfNew) {
  mode_t mode = modeIfNew;
  bool keepOwner = false;
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
    keepOwner = ::geteuid() == 0;
  } else if (errno != ENOENT) {
    return pathError("stat", path, errno);
  } else if (::geteuid() == 0 && ::stat(folderOf(path).c_str(), &old) == 0 && old.st_uid != 0) {
    // A root run writing a new file into an ordinary user's folder (the capture
    // helper in the user's config folder) gives it the folder's owner, so the
    // user's own run can still read it afterwards.
    keepOwner = true;
  }

  const std::string folder = folderOf(path);
  std::string tmpl = folder + "/" + tempPrefix(path) + "XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return pathError("create temporary file in", folder, errno);
  const std::string tmp(name.data());

  auto fail = [&](Error e) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return e;
  };
  // Owner first: a change of owner clears set-id bits that the mode then restores.
  if (keepOwner && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    return fail(pathError("chown", tmp, errno));
  }
  if (::fchmod(fd, mode) != 0) return fail(pathError("chmod", tmp, errno));
  if (auto st = writeAll(fd, bytes, tmp); !st) return fail(st.error());
  if (::fsync(fd) != 0) return fail(pathError("sync", tmp, errno));
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return fail(pathError("close", tmp, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(pathError("rename", tmp, errno));
  return syncFolder(folder);
}

int removeStaleTempFiles(const std::string& path) {
  const std::string folder = folderOf(path);
  const std::string prefix = tempPrefix(path);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name.size() == prefix.size() + 6 && name.substr(0, prefix.size()) == prefix) {
      stale.emplace_back(name);
    }
  }
  ::closedir(dir);
  int removed = 0;
  for (const auto& name : stale) {
    if (::unlink((folder + "/" + name).c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace tessivar
