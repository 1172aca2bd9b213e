// Reading a whole small file (keys, the peer list), reading a file that
// someone else writes with a bound on its size, and the error text of a failed
// file operation ("open /path: permission denied").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tessivar {

// "<op> <path>: <reason>", the reason being the system's lower-cased text for `err`.
Error pathError(std::string_view op, std::string_view path, int err);

// The file's bytes; nullopt when the file does not exist. Buffers grown
// while reading are wiped before they are freed, so a key read this way
// leaves no stray copies behind.
Result<std::optional<std::string>> readWholeFile(const std::string& path);

// The bytes of the regular file at `path`, at most `maxBytes` of them. The
// file is opened without blocking, so a FIFO or device in its place never
// holds the caller up; it is refused unless it is a regular file, and refused
// when it holds more than `maxBytes` without being read through. Errors:
// "open PATH: <reason>", "read PATH: not a regular file",
// "read PATH: larger than N bytes", "read PATH: <reason>".
Result<std::string> readSmallFile(const std::string& path, size_t maxBytes);

}  // namespace tessivar
