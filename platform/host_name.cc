#include "platform/host_name.h"

#include <unistd.h>

#include <cstring>
#include <vector>

namespace tessivar::platform {

std::optional<std::string> systemHostName() {
  long max = ::sysconf(_SC_HOST_NAME_MAX);
  if (max <= 0) max = 255;
  std::vector<char> buf(static_cast<size_t>(max) + 1, '\0');
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return std::nullopt;
  std::string name(buf.data(), ::strnlen(buf.data(), buf.size()));
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> firstHostLabel(std::string_view hostName) {
  std::string_view label = hostName.substr(0, hostName.find('.'));
  if (label.empty()) return std::nullopt;
  return std::string(label);
}

std::optional<std::string> localHostLabel() {
  auto name = systemHostName();
  if (!name) return std::nullopt;
  return firstHostLabel(*name);
}

}  // namespace tessivar::platform
