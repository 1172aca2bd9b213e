/*
 * Keeps timer tasks in an unsorted vector and scans it for the earliest. Cancelling only sets a
 * flag: millisUntilNext skips flagged tasks, and runDue erases them before each pick.
 */
#include "follower/poll_scheduler.h"

#include <algorithm>

namespace tessivar::follow {

struct PollScheduler::Task : app::PendingTask {
  Steady::time_point due;
  std::function<void()> run;
  bool cancelled = false;
  void cancel() override { cancelled = true; }
};

std::shared_ptr<app::PendingTask> PollScheduler::schedule(std::chrono::milliseconds delay,
                                                          std::function<void()> task) {
  auto t = std::make_shared<Task>();
  t->due = Steady::now() + delay;
  t->run = std::move(task);
  tasks_.push_back(t);
  return t;
}

int PollScheduler::millisUntilNext(Steady::time_point now) const {
  int best = -1;
  for (const auto& t : tasks_) {
    if (t->cancelled) continue;
    // Rounded up so that a sleep of this length does not end before the task is due: 1.2 ms gives
    // 2.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(t->due - now).count();
    int ms = static_cast<int>(std::max<long long>(0, left));
    if (best < 0 || ms < best) best = ms;
  }
  return best;
}

void PollScheduler::runDue(Steady::time_point now) {
  for (;;) {
    std::erase_if(tasks_, [](const auto& t) { return t->cancelled; });
    auto next = std::min_element(tasks_.begin(), tasks_.end(),
                                 [](const auto& a, const auto& b) { return a->due < b->due; });
    if (next == tasks_.end() || (*next)->due > now) return;
    // Held and erased before it runs, because run() may schedule further tasks and reallocate
    // tasks_, which would invalidate `next`.
    auto task = *next;
    tasks_.erase(next);
    task->run();
  }
}

}  // namespace tessivar::follow
