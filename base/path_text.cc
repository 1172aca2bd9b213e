#include "base/path_text.h"

#include <filesystem>

namespace tessivar {

std::string cleanPath(std::string_view p) {
  std::string s = std::filesystem::path(p).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace tessivar
