// A clock and a scheduler that tests move by hand: `advance` moves the clock
// and runs every task that falls due on the way, in due order.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/core/scheduling.h"

namespace tessivar::app::test {

class FakeClock : public Clock {
 public:
  WallClock::time_point now() const override { return now_; }
  void set(WallClock::time_point t) { now_ = t; }

 private:
  WallClock::time_point now_ = WallClock::time_point(std::chrono::hours(24 * 365 * 56));
};

class FakeScheduler : public Scheduler {
 public:
  struct Task : PendingTask {
    WallClock::time_point due;
    std::chrono::milliseconds delay{};
    std::function<void()> run;
    bool cancelled = false;
    bool done = false;
    void cancel() override { cancelled = true; }
  };

  explicit FakeScheduler(FakeClock& clock) : clock_(clock) {}

  std::shared_ptr<PendingTask> schedule(std::chrono::milliseconds delay,
                                        std::function<void()> task) override {
    auto t = std::make_shared<Task>();
    t->due = clock_.now() + delay;
    t->delay = delay;
    t->run = std::move(task);
    tasks_.push_back(t);
    return t;
  }

  // Moves the clock by `d`, running the tasks that fall due in order.
  void advance(std::chrono::milliseconds d) {
    const auto until = clock_.now() + d;
    for (;;) {
      auto next = nextDue();
      if (!next || next->due > until) break;
      clock_.set(std::max(clock_.now(), next->due));
      next->done = true;
      next->run();
    }
    clock_.set(until);
  }

  const std::vector<std::shared_ptr<Task>>& all() const { return tasks_; }

  // Tasks neither run nor cancelled, soonest first.
  std::vector<std::shared_ptr<Task>> pending() const {
    std::vector<std::shared_ptr<Task>> out;
    for (const auto& t : tasks_) {
      if (!t->cancelled && !t->done) out.push_back(t);
    }
    std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a->due < b->due; });
    return out;
  }

 private:
  std::shared_ptr<Task> nextDue() const {
    auto p = pending();
    return p.empty() ? nullptr : p.front();
  }

  FakeClock& clock_;
  std::vector<std::shared_ptr<Task>> tasks_;
};

}  // namespace tessivar::app::test
