// Cancellation for long operations: a token ends when its source is
// cancelled (the phone disconnected, the daemon is shutting down), when a
// parent token ends, or when its deadline passes. Scans, traces and captures
// poll `cancelled()`, wait on it, or register a callback.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessivar {

namespace detail {
struct CancelState;
}

// Keeps a callback registered while alive.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(std::shared_ptr<detail::CancelState> s, uint64_t id)
      : state_(std::move(s)), id_(id) {}
  CancelRegistration(CancelRegistration&& o) noexcept { *this = std::move(o); }
  CancelRegistration& operator=(CancelRegistration&& o) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration() { reset(); }
  void reset();

 private:
  std::shared_ptr<detail::CancelState> state_;
  uint64_t id_ = 0;
};

class CancelToken {
 public:
  using Clock = std::chrono::steady_clock;

  // A token that never ends.
  CancelToken() = default;

  // True once cancelled or past the deadline.
  bool cancelled() const;
  // "context canceled" or "context deadline exceeded"; empty while live.
  std::string errorText() const;
  std::optional<Clock::time_point> deadline() const;
  // Blocks up to `d` (or the deadline); true when the token ended meanwhile.
  bool waitFor(std::chrono::nanoseconds d) const;
  // Runs `fn` once when the token is cancelled (at once if it already is).
  // Deadlines do not fire callbacks: callers that block arm their own timers.
  [[nodiscard]] CancelRegistration onCancel(std::function<void()> fn) const;

 private:
  friend class CancelSource;
  explicit CancelToken(std::shared_ptr<detail::CancelState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::CancelState> state_;
};

class CancelSource {
 public:
  CancelSource();
  // A child that also ends when `parent` ends; `deadline` bounds it further.
  explicit CancelSource(const CancelToken& parent,
                        std::optional<CancelToken::Clock::time_point> deadline = std::nullopt);
  CancelSource(CancelSource&&) noexcept = default;
  CancelSource& operator=(CancelSource&&) noexcept = default;
  ~CancelSource();

  void cancel();
  CancelToken token() const { return CancelToken(state_); }

 private:
  std::shared_ptr<detail::CancelState> state_;
  CancelRegistration parentLink_;
};

}  // namespace tessivar
