// Creating a folder and its missing parents.
#pragma once

#include <string>

#include "base/result.h"

namespace tessivar {
// Creates `path` and any missing parents with `mode`; an existing directory keeps its mode.
// Errors read "mkdir <path>: <reason>".
Status makeDirs(const std::string& path, unsigned mode);
}  // namespace tessivar
