// The text of a system error number as the daemon's messages write it: the
// system's wording with its first letter in lower case ("no such file or
// directory", "permission denied").
#pragma once

#include <string>

namespace tessivar {

std::string errnoText(int err);

}  // namespace tessivar
