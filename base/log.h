// The process-wide logger: every line goes to standard error prefixed with
// the local date and time with microseconds ("2026/12/15 02:53:25.123456 ").
#pragma once

#include <string>
#include <string_view>

namespace tessivar::log {

void line(std::string_view message);
// Logs the message, then ends the process with status 1.
[[noreturn]] void fatal(std::string_view message);
// The prefix for the current moment (exposed for tests).
std::string prefixNow();

}  // namespace tessivar::log
