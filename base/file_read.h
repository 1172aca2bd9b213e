// Reading a whole small file (keys, the peer list) and the error text of a
// failed file operation ("open /path: permission denied").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/result.h"

namespace tessivar {

// "<op> <path>: <reason>", the reason being the system's lower-cased text for `err`.
Error pathError(std::string_view op, std::string_view path, int err);

// The file's bytes; nullopt when the file does not exist. Buffers grown
// while reading are wiped before they are freed, so a key read this way
// leaves no stray copies behind.
Result<std::optional<std::string>> readWholeFile(const std::string& path);

}  // namespace tessivar
