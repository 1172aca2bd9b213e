// Durations as text in the one form the daemon reads and writes them:
// "1h30m0s", "1.5s", "100ms", "1µs", "0s" for output; "1m30s", "1.5h",
// "-2us", "0" for input. The watcher's log line and the -watch-interval
// flag both use it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tessivar {

// Hours, minutes and seconds with the fraction trimmed ("5m0s", "1h0m0s",
// "2.5s"); below one second the largest of ms, µs, ns that fits ("1.2ms").
std::string formatGoDuration(std::chrono::nanoseconds d);

// A signed sequence of decimal numbers, each with an optional fraction and a
// unit (ns, us, µs, μs, ms, s, m, h): "300ms", "-1.5h", "2h45m". "0" alone
// needs no unit. Values beyond the nanosecond range are errors.
Result<std::chrono::nanoseconds> parseGoDuration(std::string_view text);

}  // namespace tessivar
