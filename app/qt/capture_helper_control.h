// The packet capture helper: swapping the ordinary daemon for the capture
// build run as root through the administrator shell, and back. It writes the
// helper script, starts it and the stop script through the process runner,
// tracks the helper by its pid file, and waits for the port to be free with
// timers and lsof runs on the event loop: the tray answers throughout, the
// administrator prompt included.
#pragma once

#include <QObject>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/core/capture_helper.h"
#include "app/core/scheduling.h"
#include "app/qt/companion_options.h"
#include "app/qt/process_runner.h"

namespace tessivar::app {

class CompanionUi;
class DaemonProcess;

class CaptureHelperControl : public QObject {
 public:
  CaptureHelperControl(const CompanionOptions& options, CompanionUi& ui, ProcessRunner& runner,
                       Clock& clock, Scheduler& scheduler, DaemonProcess& daemon,
                       std::function<void()> rebuildMenu);

  // Menu actions.
  void startCaptureHelper();
  void stopCaptureHelper();

  // The helper's pid when its pid file names a live process; a file naming
  // a process that is gone is removed.
  std::optional<int> captureHelperPID();

  void launchCaptureHelper(const std::filesystem::path& binary);
  // Writes the helper script (atomically, then mode 0700); the error text, or empty.
  std::string writeCaptureHelperScript(const std::filesystem::path& binary);
  // Runs `script` with administrator rights; `completion` runs on the event loop.
  void runAdminShell(const std::string& script, std::function<void(AdminShellResult)> completion);
  // Runs the stop script for the helper's current pid (or only its pid-file
  // removal when there is none); `completion` runs when it has finished.
  void runStopScript(std::function<void(AdminShellResult)> completion);
  // Whether something listens on the daemon's TCP port (lsof; false without it).
  void isPortListening(std::function<void(bool)> answer);
  // Until the app's own daemons have ended and nothing listens on the port,
  // for at most 3 s; `then` runs either way.
  void waitForPortToClose(std::function<void()> then);

  // Between the confirmation and the helper's verdict, or during a stop.
  bool busy() const { return busy_; }

 private:
  std::optional<std::filesystem::path> captureBinary() const;
  void shellFinished(const AdminShellResult& result);
  void pollPort(WallClock::time_point deadline, std::function<void()> then);

  const CompanionOptions& options_;
  CompanionUi& ui_;
  ProcessRunner& runner_;
  Clock& clock_;
  Scheduler& scheduler_;
  DaemonProcess& daemon_;
  std::function<void()> rebuildMenu_;
  bool busy_ = false;
};

}  // namespace tessivar::app
