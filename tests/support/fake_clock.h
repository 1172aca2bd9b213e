// A clock that tests move by hand, readable from any thread. It gives both a
// steady reading and a wall reading that advance together.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tessivar::test {

class FakeClock {
 public:
  using Steady = std::chrono::steady_clock;
  using System = std::chrono::system_clock;

  // Wall time starts at 2023-11-14T22:13:20Z (Unix 1,700,000,000).
  FakeClock() = default;

  void advance(std::chrono::nanoseconds d) { offset_ += d.count(); }

  Steady::time_point steady() const {
    return Steady::time_point(std::chrono::hours(1000)) + std::chrono::nanoseconds(offset_.load());
  }
  System::time_point wall() const {
    return System::time_point(std::chrono::seconds(1'700'000'000)) +
           std::chrono::duration_cast<System::duration>(std::chrono::nanoseconds(offset_.load()));
  }
  auto steadyFn() {
    return [this] { return steady(); };
  }
  auto wallFn() {
    return [this] { return wall(); };
  }

 private:
  std::atomic<int64_t> offset_{0};
};

}  // namespace tessivar::test
