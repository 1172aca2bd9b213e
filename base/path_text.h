// Paths as text: one folder written with or without doubled separators, "."
// steps, "dir/.." steps or a trailing separator reads the same. The user folders, the
// companion app's daemon command line and its check of a leftover daemon's
// -config all compare or print paths in this form.
#pragma once

#include <string>
#include <string_view>

namespace tessivar {

// `p` in std::filesystem's lexically normal form (no doubled separators, "."
// or "dir/.." steps) without a trailing separator; "/" stays "/". Text only:
// links are not followed.
std::string cleanPath(std::string_view p);

}  // namespace tessivar
