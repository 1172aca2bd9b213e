#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/errno_text.h"
#include "base/secure_wipe.h"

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
      secureWipe(buf);
      buf.swap(bigger);
    }
    ssize_t n = ::read(fd, buf.data() + used, buf.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      secureWipe(buf);
      return pathError("read", path, err);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  // Shrinking within the capacity keeps the same buffer; wipe the tail first.
  secureWipe(buf.data() + used, buf.size() - used);
  buf.resize(used);
  return std::optional<std::string>(std::move(buf));
}

Result<std::string> readSmallFile(const std::string& path, size_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return pathError("open", path, errno);
  auto fail = [fd](Error e) {
    ::close(fd);
    return e;
  };
  auto tooLarge = [&] {
    return Error("read " + path + ": larger than " + std::to_string(maxBytes) + " bytes");
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(pathError("read", path, errno));
  if (!S_ISREG(st.st_mode)) return fail(Error("read " + path + ": not a regular file"));
  if (st.st_size > 0 && static_cast<uintmax_t>(st.st_size) > maxBytes) return fail(tooLarge());
  // Room for one byte more than allowed tells a file that grew since fstat;
  // files whose size the system does not know (0) grow the buffer as they read.
  const size_t cap = maxBytes < SIZE_MAX ? maxBytes + 1 : maxBytes;
  std::string buf(std::min<size_t>(static_cast<size_t>(st.st_size) + 1, cap), '\0');
  size_t used = 0;
  for (;;) {
    if (used == buf.size()) {
      if (used == cap) break;
      buf.resize(std::min(cap, std::max<size_t>(buf.size() * 2, 4096)));
    }
    ssize_t n = ::read(fd, buf.data() + used, buf.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(pathError("read", path, errno));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  if (used > maxBytes) return tooLarge();
  buf.resize(used);
  return buf;
}

}  // namespace tessivar
