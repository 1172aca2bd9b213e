// The attempt limiter: a sliding-window count of attempts per string key.
// Pairing limits its challenges and completions per remote host and across
// all hosts with it; the RPC frame limits expensive calls per peer and method.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessivar {

class AttemptLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using NowFn = std::function<TimePoint()>;

  // `limit` attempts per key within `window`; a limit of 0 or less lets
  // everything through. `now` is the clock (tests drive their own).
  AttemptLimiter(int limit, std::chrono::nanoseconds window, NowFn now = Clock::now);

  AttemptLimiter(const AttemptLimiter&) = delete;
  AttemptLimiter& operator=(const AttemptLimiter&) = delete;

  // True when the attempt is let through; it is then recorded. A refused
  // attempt is not recorded.
  bool allow(std::string_view key);
  // Forgets every attempt of `key`.
  void reset(std::string_view key);

  // How many keys have attempts on record (for diagnostics and tests).
  size_t trackedKeys() const;

  int limit() const { return limit_; }
  std::chrono::nanoseconds window() const { return window_; }

 private:
  std::chrono::nanoseconds sweepInterval() const;

  const int limit_;
  const std::chrono::nanoseconds window_;
  const NowFn now_;

  mutable std::mutex mu_;
  // Times of the attempts let through, oldest first; no key maps to an empty list.
  std::unordered_map<std::string, std::vector<TimePoint>> items_;
  std::optional<TimePoint> lastGC_;
};

}  // namespace tessivar
