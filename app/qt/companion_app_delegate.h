// CompanionAppDelegate: the app's one state object, living on the main thread.
// It owns the tray icon and its menu (or, without a tray, a small window with
// the same items), the daemon processes, the pairing and digest windows, and
// runs every menu action. The restart policy itself is DaemonSupervisor's;
// this class launches and watches the processes it asks for.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/capture_helper.h"
#include "app/core/digest.h"
#include "app/core/folders.h"
#include "app/core/menu_model.h"
#include "app/core/pairing.h"
#include "app/core/supervisor.h"
#include "app/platform/login_item.h"

class QDeadlineTimer;
class QMenu;
class QProcess;
class QSystemTrayIcon;
class QWidget;

namespace tessivar::app {

class ChallengeClient;
class CompanionDigestWindow;
class CompanionUi;
class MenuWindow;
class PairingWindow;

struct CompanionOptions {
  CompanionFolders folders;
  // Where the daemon executable is looked for, in order.
  std::vector<std::filesystem::path> daemonCandidates;
  std::string daemonBinaryName;
  std::string captureBinaryName;
  // The login item (autostart entry).
  std::filesystem::path autostartDir;
  std::filesystem::path executable;
  // The launch-time pairing window; none to leave it out.
  std::optional<std::chrono::milliseconds> initialPairingDelay = std::chrono::milliseconds(600);
  std::chrono::milliseconds challengeWait{1000};
  // The command-line SQLite tool, looked up on PATH.
  QString sqliteProgram = QStringLiteral("sqlite3");
  // The longest the digest waits for the tool before giving up on it.
  std::chrono::milliseconds sqliteTimeout{10000};
  // How a shell command runs with administrator rights (program first).
  std::function<std::vector<std::string>(const std::string& script)> adminShellCommand;
  // The port test's tool, looked up on PATH.
  QString lsofProgram = QStringLiteral("lsof");
  // How long "Remove Data and Quit..." waits for the daemon to exit before it
  // kills it and deletes the folders.
  std::chrono::milliseconds removalExitWait{8000};
};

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

  // Pairing steps.
  std::optional<QString> refreshPairingCode();
  std::optional<PairingPayload> readPairingPayload() const;
  // Digest steps.
  CompanionDigestSnapshot loadCompanionDigest();
  std::optional<std::string> runSQLiteJSON(const std::filesystem::path& database,
                                           std::string_view query);
  // The capture helper's pid when its pid file names a live process.
  std::optional<int> captureHelperPID();
  void launchCaptureHelper(const std::filesystem::path& binary);
  // Writes the helper script (atomically, then mode 0700); the error text, or empty.
  std::string writeCaptureHelperScript(const std::filesystem::path& binary);
  // Runs `script` with administrator rights on a pool thread; `completion` runs there too.
  void runAdminShell(const std::string& script,
                     std::function<void(AdminShellResult)> completion) const;
  // Whether something listens on TCP port 50051 (lsof).
  bool isPortListening() const;
  // Waits, for at most 3 s, until nothing listens on the port.
  void waitForPortToClose() const;

  // State, for tests.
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
  const std::vector<PairingWindow*>& pairingWindows() const { return pairingWindows_; }
  const std::vector<CompanionDigestWindow*>& digestWindows() const { return digestWindows_; }
  DaemonSupervisor& supervisor() { return *supervisor_; }
  // The running daemon's process id, or 0.
  qint64 daemonPid() const;
  bool didShowInitialPairing() const { return didShowInitialPairing_; }
  const CompanionOptions& options() const { return options_; }
  // Called after every menu rebuild, so tests can read each menu installed.
  void setMenuObserver(std::function<void()> observer) { menuObserver_ = std::move(observer); }

 private:
  class Host;
  void daemonFinished(DaemonId id);
  LaunchOutcome launchDaemon();
  std::optional<std::filesystem::path> daemonBinary() const;
  std::optional<std::filesystem::path> captureBinary() const;
  void captureHelperShellFinished(const AdminShellResult& result);
  // Waits until every daemon process the app started has exited or `deadline`
  // has passed; true when none runs any more.
  bool waitForDaemonsToExit(const QDeadlineTimer& deadline);
  // The removal once no capture helper runs: stop the daemon, wait for it,
  // delete both folders, quit.
  void finishRemovingCompanionData();

  CompanionOptions options_;
  CompanionUi& ui_;
  Clock& clock_;
  Scheduler& scheduler_;
  platform::LoginItem loginItem_;
  std::unique_ptr<Host> host_;
  std::unique_ptr<DaemonSupervisor> supervisor_;
  std::unique_ptr<ChallengeClient> challenge_;

  std::unique_ptr<QSystemTrayIcon> statusItem_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<MenuWindow> menuWindow_;
  std::map<DaemonId, QProcess*> processes_;
  DaemonId nextDaemonId_ = 0;
  std::vector<PairingWindow*> pairingWindows_;
  std::vector<CompanionDigestWindow*> digestWindows_;
  bool didShowInitialPairing_ = false;
  // A removal waits for the capture helper's stop script.
  bool removalPending_ = false;
  std::shared_ptr<PendingTask> initialPairingTask_;
  std::function<void()> menuObserver_;
};

}  // namespace tessivar::app
