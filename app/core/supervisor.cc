/*
 * Runs the daemon's life cycle as a state machine over one current id, a restart flag, a list of
 * recent exit times and three timers. A launch arms the stability timer; an exit comes in through
 * daemonExited, which either completes a move or schedules a counted restart. Stops and moves
 * reset the current id at once, without waiting for the process to end, so later reports are
 * matched by id. Timer callbacks reach the supervisor through a weak token. Nothing is locked, so
 * calls and callbacks must share one thread.
 */
#include "app/core/supervisor.h"

#include <algorithm>

namespace tessivar::app {

std::string missingBinaryMessage() {
  return "Missing companion binary";
}
std::string missingBinaryText(const std::string& binaryName) {
  return "The app bundle does not contain " + binaryName + ".";
}
std::string launchFailedMessage() {
  return "Could not start companion";
}
std::string repeatedCrashMessage() {
  return "Companion stopped after repeated crashes";
}
std::string repeatedCrashText() {
  return "The local daemon exited more than " +
         std::to_string(DaemonSupervisor::maxRestartFailures) + " times in " +
         std::to_string(DaemonSupervisor::restartFailureWindow.count()) +
         " seconds. Check the companion logs, then choose Start Companion to try again.";
}

std::string restartNote(const std::string& binaryName, std::chrono::seconds delay) {
  return "restarting " + binaryName + " in " + std::to_string(delay.count()) + " s";
}
std::string giveUpNote(const std::string& binaryName) {
  return binaryName + " exited more than " + std::to_string(DaemonSupervisor::maxRestartFailures) +
         " times in " + std::to_string(DaemonSupervisor::restartFailureWindow.count()) +
         " seconds; not restarting it until Start Companion is chosen";
}

std::string exitNote(const std::string& binaryName, std::int64_t pid, bool bySignal, int code) {
  std::string who = binaryName + " (pid " + std::to_string(pid) + ")";
  if (bySignal) return who + " ended by signal " + std::to_string(code);
  return who + " exited with status " + std::to_string(code);
}

DaemonSupervisor::DaemonSupervisor(SupervisorHost& host, Clock& clock, Scheduler& scheduler)
    : host_(host),
      clock_(clock),
      scheduler_(scheduler),
      alive_(std::make_shared<DaemonSupervisor*>(this)) {}

// Cancels the timers only; a daemon that is running is not terminated here.
DaemonSupervisor::~DaemonSupervisor() {
  cancel(restartTask_);
  cancel(stabilityTask_);
  cancel(moveTask_);
}

void DaemonSupervisor::cancel(std::shared_ptr<PendingTask>& task) {
  if (task) task->cancel();
  // The address tells which timer is meant, so callers must pass the member itself, not a copy of
  // the pointer. The handle is kept after cancelling, which is fine because cancelling again does
  // nothing.
  if (&task == &restartTask_) restartPending_ = false;
}

bool DaemonSupervisor::daemonIsRunning() {
  return daemon_ != 0 && host_.daemonRunning(daemon_);
}

void DaemonSupervisor::startDaemon() {
  // Also stops a restart timer that fires after the daemon was already started another way.
  if (daemonIsRunning()) return;
  if (host_.captureHelperRunning()) {
    host_.rebuildMenu();
    return;
  }
  // Turns restarting back on after a stop or after giving up. The two failure branches below leave
  // it on but schedule no retry.
  shouldRestart_ = true;
  LaunchOutcome launched = host_.launchDaemon();
  switch (launched.kind) {
    case LaunchOutcome::Kind::missingBinary:
      host_.alert(missingBinaryMessage(), missingBinaryText(host_.daemonBinaryName()), {});
      return;
    case LaunchOutcome::Kind::failed:
      host_.alert(launchFailedMessage(), launched.error, {});
      return;
    case LaunchOutcome::Kind::started:
      break;
  }
  daemon_ = launched.id;
  scheduleDaemonStabilityReset(launched.id);
  host_.rebuildMenu();
}

void DaemonSupervisor::stopDaemonProcess(bool restart) {
  // Set before the termination, so that after a final stop the exit report finds it false and
  // schedules nothing.
  shouldRestart_ = restart;
  cancel(restartTask_);
  cancel(stabilityTask_);
  // A stop also ends a move under way: its successor is not started.
  moveStartPending_ = false;
  cancel(moveTask_);
  // A final stop forgets past exits; a restart keeps them in the count.
  if (!restart) failures_.clear();
  if (daemon_ != 0) host_.terminateDaemon(daemon_);
  // Cleared without waiting for the exit; otherwise restartDaemon's startDaemon would see the
  // ending process as running and return.
  daemon_ = 0;
  host_.rebuildMenu();
}

void DaemonSupervisor::restartDaemon() {
  stopDaemonProcess(true);
  startDaemon();
}

void DaemonSupervisor::stopDaemon() {
  // While the helper runs, only the helper is stopped and the daemon's state is left alone.
  if (host_.captureHelperRunning()) {
    host_.stopCaptureHelper();
  } else {
    stopDaemonProcess(false);
  }
}

void DaemonSupervisor::daemonExited(DaemonId id) {
  // An exit caused by a move is taken out here, before the restart code can count it. If the wait
  // ran out earlier, startAfterMove finds nothing pending and returns.
  if (auto it = std::find(moving_.begin(), moving_.end(), id); it != moving_.end()) {
    moving_.erase(it);
    host_.rebuildMenu();
    startAfterMove();
    return;
  }
  if (daemon_ == id) daemon_ = 0;
  host_.rebuildMenu();
  if (shouldRestart_) scheduleDaemonRestart();
}

void DaemonSupervisor::launchFailed(DaemonId id, const std::string& error) {
  if (daemon_ == id) {
    daemon_ = 0;
    // The process never ran, so its stability timer has nothing to confirm.
    cancel(stabilityTask_);
  }
  host_.rebuildMenu();
  host_.alert(launchFailedMessage(), error, {});
}

bool DaemonSupervisor::moveDaemon() {
  if (!daemonIsRunning()) return false;
  const DaemonId old = daemon_;
  cancel(stabilityTask_);
  cancel(moveTask_);
  // The id and the pending flag are set before terminateDaemon, so an exit reported during that
  // call is already recognised as part of the move.
  moving_.push_back(old);
  moveStartPending_ = true;
  daemon_ = 0;
  host_.terminateDaemon(old);
  if (!host_.daemonRunning(old)) {
    // It never got as far as running: nothing to wait for.
    std::erase(moving_, old);
    startAfterMove();
    return true;
  }
  std::weak_ptr<DaemonSupervisor*> alive = alive_;
  // Starts the successor if the exit is not reported in time. The old id stays in `moving_`, so a
  // late exit is still not counted.
  moveTask_ = scheduler_.schedule(moveExitWait, [alive] {
    if (auto self = alive.lock()) (*self)->startAfterMove();
  });
  return true;
}

void DaemonSupervisor::startAfterMove() {
  // The flag makes the start happen once per move: of the exit and the timer, whichever comes
  // second finds it false.
  if (!moveStartPending_) return;
  moveStartPending_ = false;
  cancel(moveTask_);
  startDaemon();
}

void DaemonSupervisor::scheduleDaemonRestart() {
  cancel(restartTask_);
  const auto now = clock_.now();
  // An exit exactly 60 s old is already outside the window.
  std::erase_if(failures_,
                [&](WallClock::time_point t) { return now - t >= restartFailureWindow; });
  const auto earlier = static_cast<int>(failures_.size());
  failures_.push_back(now);
  if (earlier < maxRestartFailures) {
    // Daemons that crash at once exit at 0, 1, 3, 7 and 15 s: `earlier` runs from 0 to 4 and the
    // delays are 1, 2, 4, 8 and 16 s. The exit at 31 s finds `earlier` at 5 and gives up. The 30 s
    // cap takes effect only if maxRestartFailures is raised.
    const auto delay = std::min(std::chrono::seconds(1 << earlier), std::chrono::seconds(30));
    host_.note(restartNote(host_.daemonBinaryName(), delay));
    std::weak_ptr<DaemonSupervisor*> alive = alive_;
    restartPending_ = true;
    restartTask_ = scheduler_.schedule(delay, [alive] {
      if (auto self = alive.lock()) {
        (*self)->restartPending_ = false;
        (*self)->startDaemon();
      }
    });
    return;
  }
  shouldRestart_ = false;
  // The next start chosen by the user begins with an empty count.
  failures_.clear();
  host_.note(giveUpNote(host_.daemonBinaryName()));
  std::weak_ptr<DaemonSupervisor*> alive = alive_;
  host_.alert(repeatedCrashMessage(), repeatedCrashText(), [alive] {
    if (auto self = alive.lock()) (*self)->host_.rebuildMenu();
  });
}

void DaemonSupervisor::scheduleDaemonStabilityReset(DaemonId id) {
  cancel(stabilityTask_);
  std::weak_ptr<DaemonSupervisor*> alive = alive_;
  stabilityTask_ = scheduler_.schedule(stableRunInterval, [alive, id] {
    auto self = alive.lock();
    if (!self) return;
    DaemonSupervisor& s = **self;
    // The id is compared so that a timer armed for one daemon cannot clear the count on behalf of
    // another.
    if (s.daemon_ == id && s.host_.daemonRunning(id)) s.failures_.clear();
  });
}

}  // namespace tessivar::app
