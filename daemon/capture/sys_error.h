// The text of a system error number as the capture code writes it in its
// messages: the C library's description with a lower-case first letter
// ("no such file or directory").
#pragma once

#include <cctype>
#include <cstring>
#include <string>

namespace tessivar {

inline std::string sysErrorText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace tessivar
