// The menu's housekeeping: "Open at Login" (the login item), "Open Logs" (the
// log folder in the desktop's file manager, or an alert with the folder's
// path when none opens it) and "Remove Data and Quit..." (a running capture
// helper stopped first, the daemon stopped and waited for, both folders
// deleted, the app ended). Nothing here waits on the event loop's thread.
#pragma once

#include <QObject>

#include <functional>

#include "app/platform/login_item.h"
#include "app/qt/companion_options.h"
#include "app/qt/process_runner.h"

namespace tessivar::app {

class CaptureHelperControl;
class CompanionUi;
class DaemonProcess;

class Housekeeping : public QObject {
 public:
  Housekeeping(const CompanionOptions& options, CompanionUi& ui, ProcessRunner& runner,
               DaemonProcess& daemon, CaptureHelperControl& capture,
               std::function<void()> rebuildMenu);

  bool openAtLogin() const { return loginItem_.enabled(); }

  // Menu actions.
  void toggleOpenAtLogin();
  void openLogs();
  void removeCompanionData();

  bool removalPending() const { return removalPending_; }

 private:
  // The removal once no capture helper runs.
  void finishRemovingCompanionData();

  const CompanionOptions& options_;
  CompanionUi& ui_;
  ProcessRunner& runner_;
  DaemonProcess& daemon_;
  CaptureHelperControl& capture_;
  std::function<void()> rebuildMenu_;
  platform::LoginItem loginItem_;
  bool removalPending_ = false;
};

}  // namespace tessivar::app
