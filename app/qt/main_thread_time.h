// The wall clock and a scheduler of cancellable single-shot timers on the
// main thread, for the supervisor and the launch-time pairing window. Timers
// are children of a context object: when it goes, so do they, and a task
// whose owner is gone never runs.
#pragma once

#include <QObject>

#include "app/core/scheduling.h"

namespace tessivar::app {

class SystemClock : public Clock {
 public:
  WallClock::time_point now() const override { return WallClock::now(); }
};

class TimerScheduler : public Scheduler {
 public:
  explicit TimerScheduler(QObject* context) : context_(context) {}
  std::shared_ptr<PendingTask> schedule(std::chrono::milliseconds delay,
                                        std::function<void()> task) override;

 private:
  QObject* context_;
};

}  // namespace tessivar::app
