#include "base/attempt_limiter.h"

#include <algorithm>

namespace tessivar {
namespace {

// Keeps only the times strictly later than `cutoff`.
void prune(std::vector<AttemptLimiter::TimePoint>& times, AttemptLimiter::TimePoint cutoff) {
  std::erase_if(times, [cutoff](AttemptLimiter::TimePoint t) { return t <= cutoff; });
}

}  // namespace

AttemptLimiter::AttemptLimiter(int limit, std::chrono::nanoseconds window, NowFn now)
    : limit_(limit), window_(window), now_(std::move(now)) {}

std::chrono::nanoseconds AttemptLimiter::sweepInterval() const {
  return std::max<std::chrono::nanoseconds>(window_ / 2, std::chrono::seconds(1));
}

bool AttemptLimiter::allow(std::string_view key) {
  if (limit_ <= 0) return true;
  const TimePoint now = now_();
  const TimePoint cutoff = now - window_;
  std::lock_guard lk(mu_);

  if (!lastGC_ || now - *lastGC_ >= sweepInterval()) {
    for (auto it = items_.begin(); it != items_.end();) {
      prune(it->second, cutoff);
      it = it->second.empty() ? items_.erase(it) : std::next(it);
    }
    lastGC_ = now;
  }

  auto it = items_.find(std::string(key));
  if (it != items_.end()) {
    prune(it->second, cutoff);
    if (it->second.empty()) {
      items_.erase(it);
      it = items_.end();
    }
  }
  const size_t count = it == items_.end() ? 0 : it->second.size();
  if (count >= static_cast<size_t>(limit_)) return false;
  if (it == items_.end()) it = items_.emplace(std::string(key), std::vector<TimePoint>{}).first;
  it->second.push_back(now);
  return true;
}

void AttemptLimiter::reset(std::string_view key) {
  std::lock_guard lk(mu_);
  items_.erase(std::string(key));
}

size_t AttemptLimiter::trackedKeys() const {
  std::lock_guard lk(mu_);
  return items_.size();
}

}  // namespace tessivar
