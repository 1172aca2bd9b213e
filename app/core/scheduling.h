// The clock and the delayed-task scheduler that the supervisor is driven by.
// The app gives it the wall clock and main-thread timers; tests give it a
// clock and a task list they move by hand, so restart schedules are checked
// without waiting.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tessivar::app {

using WallClock = std::chrono::system_clock;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallClock::time_point now() const = 0;
};

// A delayed task that has not run yet. Cancelling a task that has run, or
// cancelling twice, does nothing. Dropping the handle does not cancel.
class PendingTask {
 public:
  virtual ~PendingTask() = default;
  virtual void cancel() = 0;
};

// Runs tasks later on the thread that owns the app's state.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual std::shared_ptr<PendingTask> schedule(std::chrono::milliseconds delay,
                                                std::function<void()> task) = 0;
};

}  // namespace tessivar::app
