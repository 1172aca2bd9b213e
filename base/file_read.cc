#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errno_text.h"
#include "protocol/secure_wipe.h"

namespace tessivar {

Error pathError(std::string_view op, std::string_view path, int err) {
  return Error(std::string(op) + " " + std::string(path) + ": " + errnoText(err));
}

Result<std::optional<std::string>> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return pathError("open", path, errno);
  }
  struct stat st {};
  size_t capacity = 512;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) capacity = static_cast<size_t>(st.st_size) + 1;
  std::string buf(capacity, '\0');
  size_t used = 0;
  for (;;) {
    if (used == buf.size()) {
      std::string bigger(buf.size() * 2, '\0');
      std::memcpy(bigger.data(), buf.data(), used);
      protocol::secureWipe(buf);
      buf.swap(bigger);
    }
    ssize_t n = ::read(fd, buf.data() + used, buf.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      protocol::secureWipe(buf);
      return pathError("read", path, err);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  // Shrinking within the capacity keeps the same buffer; wipe the tail first.
  protocol::secureWipe(buf.data() + used, buf.size() - used);
  buf.resize(used);
  return std::optional<std::string>(std::move(buf));
}

}  // namespace tessivar
