// CompanionAppDelegate: the app's one owner, living on the main thread. It
// holds the tray icon and its menu (or, without a tray, a small window with
// the same items), rebuilds the menu from the state the other parts keep, and
// hands each menu action to the part that does it: DaemonProcess (the daemon
// and its supervisor), PairingFlow, DigestLoader, CaptureHelperControl and
// Housekeeping. It runs the launch sequence, the reopen and the quit.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/menu_model.h"
#include "app/core/scheduling.h"
#include "app/core/supervisor.h"
#include "app/qt/companion_options.h"
#include "app/qt/process_runner.h"

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace tessivar::app {

class CaptureHelperControl;
class CompanionDigestWindow;
class CompanionUi;
class DaemonProcess;
class DigestLoader;
class Housekeeping;
class MenuWindow;
class NetworkFollower;
class NetworkNotices;
class PairingFlow;
class PairingWindow;

class CompanionAppDelegate : public QObject {
 public:
  CompanionAppDelegate(CompanionOptions options, CompanionUi& ui, Clock& clock,
                       Scheduler& scheduler);
  ~CompanionAppDelegate() override;

  // Platform callbacks.
  void applicationDidFinishLaunching();
  bool applicationShouldHandleReopen();

  // Menu actions.
  void perform(MenuAction action);
  void showPairingQR();
  void showCompanionDigest();
  void startCaptureHelper();
  void stopCaptureHelper();
  void toggleOpenAtLogin();
  void restartDaemon();
  void stopDaemon();
  void openLogs();
  void removeCompanionData();
  void quit();

  void rebuildMenu();
  void startDaemon();
  void stopDaemonProcess(bool restart);
  // Quit and a termination signal: the daemon is asked to stop, and the
  // event loop ends once it has (or once it has been killed after the wait).
  void stopAndTerminate();

  // The parts, for tests.
  PairingFlow& pairing() { return *pairing_; }
  DigestLoader& digest() { return *digest_; }
  CaptureHelperControl& capture() { return *capture_; }
  Housekeeping& housekeeping() { return *housekeeping_; }
  NetworkFollower& network() { return *network_; }
  NetworkNotices& notices() { return *notices_; }
  ProcessRunner& runner() { return runner_; }

  // State, for tests.
  DaemonSupervisor& supervisor();
  // The supervised daemon's process id, or 0.
  qint64 daemonPid() const;
  std::optional<int> captureHelperPID();
  struct MenuEntry {
    QString text;
    bool separator = false;
    bool enabled = false;
    bool checkable = false;
    bool checked = false;
    QString shortcut;
  };
  // The items of the menu installed on the tray icon.
  std::vector<MenuEntry> installedMenu() const;
  QMenu* statusMenu() const { return menu_.get(); }
  QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
  // The window that stands in for the tray; none while a tray shows the icon.
  QWidget* menuWindow() const;
  const std::vector<PairingWindow*>& pairingWindows() const;
  const std::vector<CompanionDigestWindow*>& digestWindows() const;
  bool didShowInitialPairing() const { return didShowInitialPairing_; }
  const CompanionOptions& options() const { return options_; }
  // Called after every menu rebuild, so tests can read each menu installed.
  void setMenuObserver(std::function<void()> observer) { menuObserver_ = std::move(observer); }

 private:
  // Opens the tray's menu where the icon is (a left click).
  void popUpMenu();

  CompanionOptions options_;
  CompanionUi& ui_;
  Clock& clock_;
  Scheduler& scheduler_;
  ProcessRunner runner_;
  std::unique_ptr<DaemonProcess> daemon_;
  std::unique_ptr<CaptureHelperControl> capture_;
  std::unique_ptr<PairingFlow> pairing_;
  std::unique_ptr<DigestLoader> digest_;
  std::unique_ptr<Housekeeping> housekeeping_;
  std::unique_ptr<NetworkFollower> network_;
  std::unique_ptr<NetworkNotices> notices_;

  std::unique_ptr<QSystemTrayIcon> statusItem_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<MenuWindow> menuWindow_;
  bool didShowInitialPairing_ = false;
  bool terminating_ = false;
  std::shared_ptr<PendingTask> initialPairingTask_;
  std::function<void()> menuObserver_;
};

}  // namespace tessivar::app
