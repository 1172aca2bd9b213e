#include "app/qt/housekeeping.h"

#include <QPointer>

#include <system_error>

#include "app/platform/folder_opener.h"
#include "app/qt/capture_helper_control.h"
#include "app/qt/companion_ui.h"
#include "app/qt/daemon_process.h"
#include "app/qt/qt_text.h"
#include "base/make_dirs.h"

namespace tessivar::app {

namespace fs = std::filesystem;

Housekeeping::Housekeeping(const CompanionOptions& options, CompanionUi& ui, ProcessRunner& runner,
                           DaemonProcess& daemon, CaptureHelperControl& capture,
                           std::function<void()> rebuildMenu)
    : options_(options),
      ui_(ui),
      runner_(runner),
      daemon_(daemon),
      capture_(capture),
      rebuildMenu_(std::move(rebuildMenu)),
      loginItem_(options.autostartDir, options.executable) {}

void Housekeeping::toggleOpenAtLogin() {
  const std::string error = loginItem_.setEnabled(!loginItem_.enabled());
  if (!error.empty()) {
    ui_.alert(QStringLiteral("Could not update Login Items"), qs(error));
    return;
  }
  rebuildMenu_();
}

void Housekeeping::openLogs() {
  const fs::path dir = options_.folders.logDir;
  (void)makeDirs(dir.string(), 0700);
  const std::vector<std::string> argv = options_.folderOpenerCommand
                                            ? options_.folderOpenerCommand(dir.string())
                                            : platform::folderOpenerCommand(dir.string());
  ChildCommand command = ChildCommand::fromArgv(argv);
  QPointer<Housekeeping> self(this);
  runner_.run(this, std::move(command), [self, dir](const ChildOutcome& o) {
    if (!self || o.success()) return;
    self->ui_.alert(
        QStringLiteral("Could not open the log folder"),
        QStringLiteral("No file manager opened it. The logs are in %1").arg(qs(dir.string())));
  });
}

void Housekeeping::removeCompanionData() {
  if (removalPending_) return;
  QPointer<Housekeeping> self(this);
  ui_.choose(
      QStringLiteral("Remove companion data?"),
      QStringLiteral("This stops the local companion and removes pairing keys, peer records, and "
                     "companion logs from this computer."),
      {QStringLiteral("Remove"), QStringLiteral("Cancel")}, [self](int answer) {
        if (!self || answer != 0 || self->removalPending_) return;
        self->removalPending_ = true;
        if (!self->capture_.captureHelperPID()) {
          self->finishRemovingCompanionData();
          return;
        }
        // A running capture helper holds the pairing keys in a root process and
        // would go on serving the paired phones; it is stopped first, through
        // the same administrator shell as "Stop Packet Capture Helper".
        self->capture_.runStopScript([self](AdminShellResult) {
          if (self) self->finishRemovingCompanionData();
        });
      });
}

void Housekeeping::finishRemovingCompanionData() {
  // The helper's pid file is the app's only handle on it: deleting the folder
  // while the helper lives (its stop was refused at the administrator prompt)
  // would leave a root daemon that keeps the port and the keys and that no
  // later run of the app could stop. Nothing is removed then.
  if (capture_.captureHelperPID()) {
    removalPending_ = false;
    ui_.alert(QStringLiteral("Could not remove companion data"),
              QStringLiteral("The packet capture helper is still running with administrator "
                             "rights and holds the pairing keys. Choose Stop Packet Capture "
                             "Helper, then Remove Data and Quit... again."));
    rebuildMenu_();
    return;
  }
  daemon_.supervisor().stopDaemonProcess(false);
  // A daemon still shutting down would write into the folders after they
  // went; one that has not ended within the bound is killed.
  QPointer<Housekeeping> self(this);
  daemon_.whenAllExited(options_.daemonExitWait, [self](bool) {
    if (!self) return;
    std::error_code ec;
    fs::remove_all(self->options_.folders.appSupport, ec);
    fs::remove_all(self->options_.folders.logDir, ec);
    self->ui_.terminateApplication();
  });
}

}  // namespace tessivar::app
