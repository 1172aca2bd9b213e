// The ordinary daemon as the app's child process: the supervisor's host. It
// finds the daemon's executable, makes the configuration and log folders
// (0700) and the log, starts the daemon through the process runner with its
// fixed command line, its output appended to the log and a parent-death
// signal so that it never outlives the app, tells the supervisor of each
// start failure and exit, and stops daemons: its own on request, and at
// launch one that an earlier run left serving the app's folder.
#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/scheduling.h"
#include "app/core/supervisor.h"
#include "app/qt/companion_options.h"
#include "app/qt/process_runner.h"

namespace tessivar::app {

class CompanionUi;

class DaemonProcess : public QObject, private SupervisorHost {
 public:
  // What the supervisor needs from the rest of the app.
  struct Hooks {
    std::function<bool()> captureHelperRunning;
    std::function<void()> stopCaptureHelper;
    std::function<void()> rebuildMenu;
  };

  DaemonProcess(const CompanionOptions& options, CompanionUi& ui, ProcessRunner& runner,
                Clock& clock, Scheduler& scheduler, Hooks hooks);
  ~DaemonProcess() override;

  DaemonSupervisor& supervisor() { return *supervisor_; }

  // Stops every ordinary daemon of this user that runs with the app's
  // configuration folder and was not started by this run: a termination
  // request, up to `daemonExitWait` for it to end, then the kill signal. Each
  // one is noted in the daemon log. Launches asked for meanwhile wait for it.
  // `then` runs once afterwards.
  void stopLeftoverDaemons(std::function<void()> then);

  // `then` runs once no daemon started by this run is running any more: at
  // once (from the event loop) when none is, else when the last one ends. The
  // ones still running after `wait` are killed, and `then` learns whether all
  // had ended by themselves.
  void whenAllExited(std::chrono::milliseconds wait, std::function<void(bool allExited)> then);

  // The supervised daemon's process id, or 0.
  qint64 daemonPid() const;
  bool anyRunning() const;

  const std::string& binaryName() const { return options_.daemonBinaryName; }
  // One line in the daemon log, stamped and in the app's name.
  void appendToLog(const std::string& line);
  // Called with each daemon this run starts, once it runs.
  void onDaemonStarted(std::function<void()> started) { started_ = std::move(started); }

 private:
  // SupervisorHost
  bool captureHelperRunning() override { return hooks_.captureHelperRunning(); }
  LaunchOutcome launchDaemon() override;
  bool daemonRunning(DaemonId id) override;
  void terminateDaemon(DaemonId id) override;
  void stopCaptureHelper() override { hooks_.stopCaptureHelper(); }
  void rebuildMenu() override { hooks_.rebuildMenu(); }
  void alert(const std::string& message, const std::string& informative,
             std::function<void()> dismissed) override;
  std::string daemonBinaryName() override { return options_.daemonBinaryName; }
  void note(const std::string& line) override { appendToLog(line); }

  std::optional<std::filesystem::path> daemonBinary() const;
  void spawn(DaemonId id);
  void ended(DaemonId id, const ChildOutcome& outcome);
  void notifyWaiters();

  const CompanionOptions& options_;
  CompanionUi& ui_;
  ProcessRunner& runner_;
  Scheduler& scheduler_;
  Hooks hooks_;
  std::unique_ptr<DaemonSupervisor> supervisor_;

  std::map<DaemonId, QPointer<ChildRun>> runs_;
  std::map<DaemonId, qint64> pids_;
  std::function<void()> started_;
  // Launches held back while a leftover daemon is being stopped.
  std::vector<DaemonId> heldBack_;
  bool stoppingLeftovers_ = false;
  DaemonId nextId_ = 0;

  struct Waiter {
    std::function<void(bool)> then;
    std::shared_ptr<PendingTask> deadline;
    bool killed = false;
  };
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace tessivar::app
