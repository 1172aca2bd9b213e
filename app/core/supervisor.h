// The daemon supervisor's policy: when to launch, when a reported exit leads
// to a restart and after how long (1, 2, 4, 8, 16 s), when to give up (a sixth
// exit within 60 s), when a stable run (30 s) clears the count, and what a
// stop cancels. It owns no process: launching, the running test, termination,
// the menu and alerts go through SupervisorHost, time through Clock and
// Scheduler, so all of it runs on the app's main thread and in tests alike.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/scheduling.h"

namespace tessivar::app {

// Identifies one launched daemon process; 0 is none.
using DaemonId = std::uint64_t;

// What a launch request did at once. A process that is `started` is on its
// way: until the system reports it running or failed it counts as running
// (so a second start does not launch another), and a start the system then
// refuses arrives later through DaemonSupervisor::launchFailed.
struct LaunchOutcome {
  enum class Kind { started, missingBinary, failed };
  Kind kind = Kind::failed;
  DaemonId id = 0;    // started
  std::string error;  // failed: the platform's description
};

class SupervisorHost {
 public:
  virtual ~SupervisorHost() = default;
  virtual bool captureHelperRunning() = 0;
  // Finds the daemon binary, creates the configuration and log folders and the
  // log, and starts the process with its fixed arguments.
  virtual LaunchOutcome launchDaemon() = 0;
  virtual bool daemonRunning(DaemonId id) = 0;
  // Asks the process to end (a termination signal) without waiting.
  virtual void terminateDaemon(DaemonId id) = 0;
  virtual void stopCaptureHelper() = 0;
  virtual void rebuildMenu() = 0;
  // A modal alert that does not block; `dismissed` (may be empty) runs once it
  // has been closed.
  virtual void alert(const std::string& message, const std::string& informative,
                     std::function<void()> dismissed) = 0;
  // The daemon executable's file name, as named in the missing-binary alert.
  virtual std::string daemonBinaryName() = 0;
  // One line in the daemon log, in the app's name.
  virtual void note(const std::string& line) = 0;
};

class DaemonSupervisor {
 public:
  static constexpr std::chrono::seconds restartFailureWindow{60};
  static constexpr int maxRestartFailures = 5;
  static constexpr std::chrono::seconds stableRunInterval{30};
  // How long a daemon that is moving has to end before its successor starts anyway.
  static constexpr std::chrono::seconds moveExitWait{3};

  DaemonSupervisor(SupervisorHost& host, Clock& clock, Scheduler& scheduler);
  ~DaemonSupervisor();
  DaemonSupervisor(const DaemonSupervisor&) = delete;
  DaemonSupervisor& operator=(const DaemonSupervisor&) = delete;

  void startDaemon();
  void stopDaemonProcess(bool restart);
  void restartDaemon();
  void stopDaemon();
  // The main-thread part of a process's termination callback.
  void daemonExited(DaemonId id);
  // The system refused to start the process `id` (for example: not
  // executable). Not an exit: nothing is counted or scheduled.
  void launchFailed(DaemonId id, const std::string& error);
  // The computer's LAN address changed: the running daemon is asked to stop
  // and, once it has ended (or after `moveExitWait` at the latest), started
  // again, so that it binds the new address. Neither that exit nor that start
  // counts towards giving up. False, and nothing done, when no daemon runs
  // (a pending restart starts it on the new address anyway; a stopped or
  // given-up daemon stays so).
  bool moveDaemon();

  // The daemon handle is set and its process runs.
  bool daemonIsRunning();
  DaemonId daemon() const { return daemon_; }
  bool daemonShouldRestart() const { return shouldRestart_; }
  const std::vector<WallClock::time_point>& daemonRestartFailures() const { return failures_; }
  bool restartPending() const { return restartPending_; }
  // A daemon stopped by moveDaemon has not ended yet and its successor waits.
  bool movePending() const { return moveStartPending_; }

 private:
  void scheduleDaemonRestart();
  void scheduleDaemonStabilityReset(DaemonId id);
  void startAfterMove();
  void cancel(std::shared_ptr<PendingTask>& task);

  SupervisorHost& host_;
  Clock& clock_;
  Scheduler& scheduler_;
  DaemonId daemon_ = 0;
  bool shouldRestart_ = true;
  std::vector<WallClock::time_point> failures_;
  std::shared_ptr<PendingTask> restartTask_;
  std::shared_ptr<PendingTask> stabilityTask_;
  bool restartPending_ = false;
  // Daemons stopped by a move whose exits are expected, not counted.
  std::vector<DaemonId> moving_;
  bool moveStartPending_ = false;
  std::shared_ptr<PendingTask> moveTask_;
  // Tasks hold this token weakly: once the supervisor is gone they do nothing.
  std::shared_ptr<DaemonSupervisor*> alive_;
};

// The texts of the supervisor's alerts.
std::string missingBinaryMessage();
std::string missingBinaryText(const std::string& binaryName);
std::string launchFailedMessage();
std::string repeatedCrashMessage();
std::string repeatedCrashText();

// The daemon log's lines about the supervisor's decisions.
std::string restartNote(const std::string& binaryName, std::chrono::seconds delay);
std::string giveUpNote(const std::string& binaryName);
// One exit: "tessivard-linux-amd64 (pid 123) exited with status 1", or
// "... ended by signal 9".
std::string exitNote(const std::string& binaryName, std::int64_t pid, bool bySignal, int code);

}  // namespace tessivar::app
