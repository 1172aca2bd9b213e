// Points in time as they travel on the wire and sit on disk: RFC 3339 text
// with up to nine fractional digits (trailing zeros dropped) and "Z" or the
// zone offset of the moment.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tessivar::protocol {

// A moment (Unix seconds and nanoseconds) together with the zone offset in
// which it is written.
struct WallTime {
  int64_t unixSeconds = 0;
  int32_t nanos = 0;          // 0..999'999'999
  int32_t offsetSeconds = 0;  // east of UTC

  bool isZero() const { return unixSeconds == 0 && nanos == 0 && offsetSeconds == 0; }
  int64_t unixMillis() const { return unixSeconds * 1000 + nanos / 1'000'000; }
  std::chrono::system_clock::time_point timePoint() const;
  friend bool operator<(const WallTime& a, const WallTime& b) {
    return a.unixSeconds != b.unixSeconds ? a.unixSeconds < b.unixSeconds : a.nanos < b.nanos;
  }
  friend bool operator==(const WallTime& a, const WallTime& b) = default;
};

// The moment in the local zone (offset from the zone database) or in UTC.
WallTime localTime(std::chrono::system_clock::time_point tp);
WallTime utcTime(std::chrono::system_clock::time_point tp);
WallTime nowLocal();
WallTime nowUTC();
// The same moment re-expressed in the local zone / UTC.
WallTime inLocal(const WallTime& t);
WallTime inUTC(const WallTime& t);
WallTime addDuration(const WallTime& t, std::chrono::nanoseconds d);

// "2006-01-02T15:04:05.999999999Z07:00"
std::string formatRFC3339Nano(const WallTime& t);
// "2006-01-02T15:04:05Z07:00" (whole seconds)
std::string formatRFC3339(const WallTime& t);
// Accepts either form, with 1 to 9 fractional digits.
Result<WallTime> parseRFC3339(std::string_view text);

}  // namespace tessivar::protocol
