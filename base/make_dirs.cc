#include "base/make_dirs.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/errno_text.h"

namespace tessivar {

Status makeDirs(const std::string& path, unsigned mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status::Ok();
    return Error("mkdir " + path + ": not a directory");
  }
  // Parents first.
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    std::string parent = path.substr(0, slash);
    while (!parent.empty() && parent.back() == '/') parent.pop_back();
    if (!parent.empty()) {
      if (auto s = makeDirs(parent, mode); !s) return s;
    }
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status::Ok();
    return Error("mkdir " + path + ": " + errnoText(err));
  }
  return Status::Ok();
}

}  // namespace tessivar
