/*
 * Runs each task from its own single-shot QTimer and returns a handle that can cancel it before it
 * fires.
 */
#include "app/qt/main_thread_time.h"

#include <QPointer>
#include <QTimer>

namespace tessivar::app {

namespace {
class TimerTask : public PendingTask {
 public:
  explicit TimerTask(QTimer* timer) : timer_(timer) {}
  void cancel() override {
    if (timer_) {
      timer_->stop();
      timer_->deleteLater();
      timer_ = nullptr;
    }
  }

 private:
  // Turns null once the timer is deleted, so a late cancel() does nothing.
  QPointer<QTimer> timer_;
};
}  // namespace

std::shared_ptr<PendingTask> TimerScheduler::schedule(std::chrono::milliseconds delay,
                                                      std::function<void()> task) {
  auto* timer = new QTimer(context_);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, task = std::move(task)] {
    // Deletion waits for the event loop, so the closure holding the task outlives the call.
    timer->deleteLater();
    task();
  });
  timer->start(delay);
  return std::make_shared<TimerTask>(timer);
}

}  // namespace tessivar::app
