// The move detector's timers for a program without an event library: tasks
// kept in due order, run by the program's own poll loop, which asks how long
// it may sleep until the next one.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/core/scheduling.h"

namespace tessivar::follow {

class PollScheduler : public app::Scheduler {
 public:
  using Steady = std::chrono::steady_clock;

  std::shared_ptr<app::PendingTask> schedule(std::chrono::milliseconds delay,
                                             std::function<void()> task) override;
  // Milliseconds until the next task is due (0 when one is), -1 when none waits.
  int millisUntilNext(Steady::time_point now = Steady::now()) const;
  // Runs every task due by `now`, in due order (tasks they schedule included).
  void runDue(Steady::time_point now = Steady::now());

 private:
  struct Task;
  std::vector<std::shared_ptr<Task>> tasks_;
};

}  // namespace tessivar::follow
