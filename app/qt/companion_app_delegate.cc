#include "app/qt/companion_app_delegate.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QThread>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>
#include <system_error>

#include "app/platform/admin_shell.h"
#include "app/platform/host.h"
#include "app/qt/challenge_client.h"
#include "app/qt/companion_ui.h"
#include "app/qt/digest_window.h"
#include "app/qt/pairing_window.h"
#include "app/qt/status_menu.h"

namespace tessivar::app {

namespace fs = std::filesystem;

namespace {

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}
QString qpath(const fs::path& p) {
  return QString::fromStdString(p.string());
}

bool isExecutableFile(const fs::path& p) {
  const QFileInfo info(qpath(p));
  return info.isFile() && info.isExecutable();
}

// How long a daemon that was asked to stop gets before the app, as it exits,
// kills it: the daemon allows its HTTP server five seconds to shut down.
constexpr int kDaemonExitGraceMs = 8000;

// lsof -nP -iTCP:50051 -sTCP:LISTEN exits 0 when some process listens on the port.
bool portListeningWith(const QString& lsofProgram) {
  const QString program = QStandardPaths::findExecutable(lsofProgram);
  if (program.isEmpty()) return false;
  QProcess lsof;
  lsof.setProgram(program);
  lsof.setArguments(
      {QStringLiteral("-nP"),
       QStringLiteral("-iTCP:") +
           QString::fromLatin1(kDaemonPort.data(), static_cast<int>(kDaemonPort.size())),
       QStringLiteral("-sTCP:LISTEN")});
  lsof.setStandardOutputFile(QProcess::nullDevice());
  lsof.setStandardErrorFile(QProcess::nullDevice());
  lsof.start();
  if (!lsof.waitForStarted() || !lsof.waitForFinished(-1)) return false;
  return lsof.exitStatus() == QProcess::NormalExit && lsof.exitCode() == 0;
}

// Until `deadline` at most, checking every 0.1 s; does not say whether the
// port closed. Without lsof the port counts as free.
void waitForPortToCloseWith(const QString& lsofProgram,
                            const QDeadlineTimer& deadline = QDeadlineTimer(3000)) {
  while (!deadline.hasExpired() && portListeningWith(lsofProgram)) QThread::msleep(100);
}

}  // namespace

// The supervisor's view of the delegate.
class CompanionAppDelegate::Host : public SupervisorHost {
 public:
  explicit Host(CompanionAppDelegate& d) : d_(d) {}
  bool captureHelperRunning() override { return d_.captureHelperPID().has_value(); }
  LaunchOutcome launchDaemon() override { return d_.launchDaemon(); }
  bool daemonRunning(DaemonId id) override {
    auto it = d_.processes_.find(id);
    return it != d_.processes_.end() && it->second->state() != QProcess::NotRunning;
  }
  void terminateDaemon(DaemonId id) override {
    if (auto it = d_.processes_.find(id); it != d_.processes_.end()) it->second->terminate();
  }
  void stopCaptureHelper() override { d_.stopCaptureHelper(); }
  void rebuildMenu() override { d_.rebuildMenu(); }
  void alert(const std::string& message, const std::string& informative) override {
    d_.ui_.alert(qs(message), qs(informative));
  }
  std::string daemonBinaryName() override { return d_.options_.daemonBinaryName; }

 private:
  CompanionAppDelegate& d_;
};

CompanionAppDelegate::CompanionAppDelegate(CompanionOptions options, CompanionUi& ui, Clock& clock,
                                           Scheduler& scheduler)
    : options_(std::move(options)),
      ui_(ui),
      clock_(clock),
      scheduler_(scheduler),
      loginItem_(options_.autostartDir, options_.executable),
      host_(std::make_unique<Host>(*this)),
      supervisor_(std::make_unique<DaemonSupervisor>(*host_, clock_, scheduler_)),
      challenge_(std::make_unique<ChallengeClient>()) {}

CompanionAppDelegate::~CompanionAppDelegate() {
  if (initialPairingTask_) initialPairingTask_->cancel();
  supervisor_.reset();
  // Qt's process handle kills a child it still owns when it goes; give every
  // daemon a termination request and time to shut down cleanly first.
  for (auto& [id, process] : processes_) {
    QObject::disconnect(process, nullptr, this, nullptr);
    if (process->state() != QProcess::NotRunning) {
      process->terminate();
      if (!process->waitForFinished(kDaemonExitGraceMs)) process->kill();
      process->waitForFinished(1000);
    }
    delete process;
  }
  processes_.clear();
  for (auto* w : pairingWindows_) delete w;
  for (auto* w : digestWindows_) delete w;
}

void CompanionAppDelegate::applicationDidFinishLaunching() {
  statusItem_ = std::make_unique<QSystemTrayIcon>();
  statusItem_->setIcon(companionIcon());
  statusItem_->setToolTip(QStringLiteral("Pellux Orvat Companion"));
  // No tray on this desktop: the same menu in a small window.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) menuWindow_ = std::make_unique<MenuWindow>();
  rebuildMenu();
  // The icon is shown in any case: a tray host that starts after the app (a
  // panel at login) still docks it.
  statusItem_->show();
  if (menuWindow_) menuWindow_->show();
  startDaemon();
  if (options_.initialPairingDelay) {
    QPointer<CompanionAppDelegate> self(this);
    initialPairingTask_ = scheduler_.schedule(*options_.initialPairingDelay, [self] {
      if (self && !self->didShowInitialPairing_) {
        self->didShowInitialPairing_ = true;
        self->showPairingQR();
      }
    });
  }
}

bool CompanionAppDelegate::applicationShouldHandleReopen() {
  showPairingQR();
  return true;
}

void CompanionAppDelegate::perform(MenuAction action) {
  switch (action) {
    case MenuAction::none:
      return;
    case MenuAction::showPairingQR:
      return showPairingQR();
    case MenuAction::showCompanionDigest:
      return showCompanionDigest();
    case MenuAction::startCaptureHelper:
      return startCaptureHelper();
    case MenuAction::stopCaptureHelper:
      return stopCaptureHelper();
    case MenuAction::toggleOpenAtLogin:
      return toggleOpenAtLogin();
    case MenuAction::restartDaemon:
      return restartDaemon();
    case MenuAction::stopDaemon:
      return stopDaemon();
    case MenuAction::openLogs:
      return openLogs();
    case MenuAction::removeCompanionData:
      return removeCompanionData();
    case MenuAction::quit:
      return quit();
  }
}

// ---- Menu -------------------------------------------------------------------

void CompanionAppDelegate::rebuildMenu() {
  MenuFacts facts;
  facts.captureHelperRunning = captureHelperPID().has_value();
  facts.daemonRunning = supervisor_ && supervisor_->daemonIsRunning();
  facts.openAtLogin = loginItem_.enabled();
  const auto items = buildMenuModel(facts);
  QPointer<CompanionAppDelegate> self(this);
  const MenuHandler handler = [self](MenuAction a) {
    if (self) self->perform(a);
  };

  auto menu = std::make_unique<QMenu>();
  fillMenu(menu.get(), items, handler);
  if (statusItem_) statusItem_->setContextMenu(menu.get());
  // The old menu may be the one whose item is being handled: it goes later.
  if (menu_) menu_.release()->deleteLater();
  menu_ = std::move(menu);

  if (menuWindow_) menuWindow_->setItems(items, handler);
  if (menuObserver_) menuObserver_();
}

std::vector<CompanionAppDelegate::MenuEntry> CompanionAppDelegate::installedMenu() const {
  std::vector<MenuEntry> out;
  if (!menu_) return out;
  for (QAction* a : menu_->actions()) {
    MenuEntry e;
    e.separator = a->isSeparator();
    e.text = a->text();
    e.enabled = a->isEnabled();
    e.checkable = a->isCheckable();
    e.checked = a->isChecked();
    e.shortcut = a->shortcut().toString();
    out.push_back(e);
  }
  return out;
}

QWidget* CompanionAppDelegate::menuWindow() const {
  return menuWindow_.get();
}

// ---- Daemon -----------------------------------------------------------------

void CompanionAppDelegate::startDaemon() {
  supervisor_->startDaemon();
}
void CompanionAppDelegate::stopDaemonProcess(bool restart) {
  supervisor_->stopDaemonProcess(restart);
}
void CompanionAppDelegate::restartDaemon() {
  supervisor_->restartDaemon();
}
void CompanionAppDelegate::stopDaemon() {
  supervisor_->stopDaemon();
}

std::optional<fs::path> CompanionAppDelegate::daemonBinary() const {
  for (const auto& candidate : options_.daemonCandidates) {
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

LaunchOutcome CompanionAppDelegate::launchDaemon() {
  LaunchOutcome out;
  const auto binary = daemonBinary();
  if (!binary) {
    out.kind = LaunchOutcome::Kind::missingBinary;
    return out;
  }
  out.kind = LaunchOutcome::Kind::failed;
  const CompanionFolders& f = options_.folders;
  std::error_code ec;
  fs::create_directories(f.configDir(), ec);
  if (ec) {
    out.error = ec.message();
    return out;
  }
  fs::create_directories(f.logDir, ec);
  if (ec) {
    out.error = ec.message();
    return out;
  }
  const QString logPath = qpath(f.daemonLog());
  {
    // Each run's output follows the previous runs' output.
    QFile log(logPath);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) {
      out.error = log.errorString().toStdString();
      return out;
    }
  }
  auto* process = new QProcess(this);
  process->setProgram(qpath(*binary));
  QStringList args;
  for (const auto& a : daemonArguments(kDaemonPort, f)) args << qs(a);
  process->setArguments(args);
  process->setProcessChannelMode(QProcess::MergedChannels);
  process->setStandardOutputFile(logPath, QIODevice::Append);
  process->setStandardInputFile(QProcess::nullDevice());
  process->start();
  if (!process->waitForStarted(10000)) {
    out.error = process->errorString().toStdString();
    delete process;
    return out;
  }
  const DaemonId id = ++nextDaemonId_;
  processes_[id] = process;
  QObject::connect(process, &QProcess::finished, this, [this, id] { daemonFinished(id); });
  out.kind = LaunchOutcome::Kind::started;
  out.id = id;
  return out;
}

void CompanionAppDelegate::daemonFinished(DaemonId id) {
  auto it = processes_.find(id);
  if (it == processes_.end()) return;
  it->second->deleteLater();
  processes_.erase(it);
  supervisor_->daemonExited(id);
}

qint64 CompanionAppDelegate::daemonPid() const {
  const DaemonId id = supervisor_->daemon();
  auto it = processes_.find(id);
  if (id == 0 || it == processes_.end()) return 0;
  return it->second->processId();
}

void CompanionAppDelegate::quit() {
  stopDaemonProcess(false);
  ui_.terminateApplication();
}

// ---- Pairing ----------------------------------------------------------------

std::optional<PairingPayload> CompanionAppDelegate::readPairingPayload() const {
  QFile file(qpath(options_.folders.pairingCodeFile()));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFile::NoError) return std::nullopt;
  return parsePairingPayload(
      std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

std::optional<QString> CompanionAppDelegate::refreshPairingCode() {
  const QString address = qs(challengeAddress(readPairingPayload()));
  const QUrl url(QStringLiteral("http://%1:%2/v1/pairing/challenge")
                     .arg(address, QString::fromLatin1(kDaemonPort.data(),
                                                       static_cast<int>(kDaemonPort.size()))),
                 QUrl::StrictMode);
  if (!url.isValid()) return qs(invalidURLText());
  const auto outcome = challenge_->post(url, options_.challengeWait);
  if (outcome.timedOut) return qs(challengeTimeoutText(kDaemonPort));
  return outcome.error;
}

void CompanionAppDelegate::showPairingQR() {
  startDaemon();
  if (auto error = refreshPairingCode()) {
    ui_.alert(qs(pairingNotReadyMessage()), *error);
    return;
  }
  const auto payload = readPairingPayload();
  if (!payload || !payload->count("pairingCode") || !payload->count("serverFingerprint")) {
    ui_.alert(qs(pairingNotReadyMessage()), qs(daemonStartingText()));
    return;
  }
  const std::string& code = payload->find("pairingCode")->second;
  const std::string& fingerprint = payload->find("serverFingerprint")->second;
  const std::string host = pairingHost(*payload, platform::localHostLabel());
  const std::string link = pairingLink(host, kDaemonPort, code, fingerprint);
  for (PairingWindow* w : pairingWindows_) {
    if (w->isVisible()) {
      ui_.present(w);
      return;
    }
  }
  auto* window = new PairingWindow(qs(code), qs(fingerprint), qs(host), qs(link));
  pairingWindows_.push_back(window);
  ui_.present(window);
}

// ---- Digest -----------------------------------------------------------------

std::optional<std::string> CompanionAppDelegate::runSQLiteJSON(const fs::path& database,
                                                               std::string_view query) {
  const QString program = QStandardPaths::findExecutable(options_.sqliteProgram);
  if (program.isEmpty()) return std::nullopt;
  QProcess tool;
  tool.setProgram(program);
  tool.setArguments({QStringLiteral("-json"), qpath(database),
                     QString::fromUtf8(query.data(), static_cast<qsizetype>(query.size()))});
  tool.setStandardErrorFile(QProcess::nullDevice());
  tool.setStandardInputFile(QProcess::nullDevice());
  tool.start();
  if (!tool.waitForStarted()) return std::nullopt;
  if (!tool.waitForFinished(static_cast<int>(options_.sqliteTimeout.count()))) {
    tool.kill();
    tool.waitForFinished();
    return std::nullopt;
  }
  if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) return std::nullopt;
  return tool.readAllStandardOutput().toStdString();
}

CompanionDigestSnapshot CompanionAppDelegate::loadCompanionDigest() {
  const fs::path database = options_.folders.eventDatabase();
  std::error_code ec;
  const bool exists = fs::exists(database, ec);
  std::optional<std::string> output;
  if (exists) output = runSQLiteJSON(database, kDigestQuery);
  return digestSnapshot(exists, output);
}

void CompanionAppDelegate::showCompanionDigest() {
  for (CompanionDigestWindow* w : digestWindows_) {
    if (w->isVisible()) {
      ui_.present(w);
      return;
    }
  }
  auto* window = new CompanionDigestWindow(loadCompanionDigest());
  digestWindows_.push_back(window);
  ui_.present(window);
}

// ---- Capture helper ---------------------------------------------------------

std::optional<int> CompanionAppDelegate::captureHelperPID() {
  const fs::path pidFile = options_.folders.captureHelperPidFile();
  QFile file(qpath(pidFile));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray text = file.readAll();
  const auto pid =
      parsePidText(std::string_view(text.constData(), static_cast<size_t>(text.size())));
  if (!pid) return std::nullopt;
  if (platform::processExists(*pid)) return pid;
  std::error_code ec;
  fs::remove(pidFile, ec);
  return std::nullopt;
}

std::optional<fs::path> CompanionAppDelegate::captureBinary() const {
  for (const auto& candidate : options_.daemonCandidates) {
    const fs::path capture = candidate.parent_path() / options_.captureBinaryName;
    if (isExecutableFile(capture)) return capture;
  }
  return std::nullopt;
}

void CompanionAppDelegate::startCaptureHelper() {
  const auto binary = captureBinary();
  if (!binary) {
    ui_.alert(
        QStringLiteral("Missing capture helper"),
        QStringLiteral("The app bundle does not contain %1.").arg(qs(options_.captureBinaryName)));
    return;
  }
  const int answer = ui_.choose(
      QStringLiteral("Start packet capture helper?"),
      QStringLiteral("This temporarily replaces the lightweight watcher with the pcap-enabled "
                     "companion. %1 will ask for administrator approval because packet capture "
                     "needs elevated network access.")
          .arg(QString::fromLatin1(platform::systemName())),
      {QStringLiteral("Start Helper"), QStringLiteral("Cancel")});
  if (answer != 0) return;
  stopDaemonProcess(false);
  // The app's own daemon ending is the surest sign that the port is free (and
  // the only one when lsof is missing); both waits share the 3 s.
  const QDeadlineTimer deadline(3000);
  waitForDaemonsToExit(deadline);
  waitForPortToCloseWith(options_.lsofProgram, deadline);
  QPointer<CompanionAppDelegate> self(this);
  scheduler_.schedule(std::chrono::milliseconds(1200), [self, binary = *binary] {
    if (self) self->launchCaptureHelper(binary);
  });
}

std::string CompanionAppDelegate::writeCaptureHelperScript(const fs::path& binary) {
  const CompanionFolders& f = options_.folders;
  CaptureHelperPaths paths{binary,
                           f.configDir(),
                           f.pairingCodeFile(),
                           f.captureHelperPidFile(),
                           f.captureHelperLog(),
                           std::string(kDaemonPort)};
  QSaveFile file(qpath(f.captureHelperScript()));
  if (!file.open(QIODevice::WriteOnly)) return file.errorString().toStdString();
  const std::string text = captureHelperScript(paths);
  file.write(text.data(), static_cast<qint64>(text.size()));
  if (!file.commit()) return file.errorString().toStdString();
  std::error_code ec;
  fs::permissions(f.captureHelperScript(), fs::perms::owner_all, ec);
  return ec ? ec.message() : std::string();
}

void CompanionAppDelegate::launchCaptureHelper(const fs::path& binary) {
  const CompanionFolders& f = options_.folders;
  std::error_code ec;
  std::string error;
  for (const fs::path& dir : {f.appSupport, f.configDir(), f.logDir}) {
    fs::create_directories(dir, ec);
    if (ec) {
      error = ec.message();
      break;
    }
  }
  if (error.empty()) {
    // The daemon writes the code into a file the user owns, also when it runs as root.
    {
      QFile code(qpath(f.pairingCodeFile()));
      (void)code.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    fs::permissions(f.pairingCodeFile(), fs::perms::owner_read | fs::perms::owner_write, ec);
    error = writeCaptureHelperScript(binary);
  }
  if (!error.empty()) {
    ui_.alert(QStringLiteral("Could not prepare capture helper"), qs(error));
    startDaemon();
    return;
  }
  QPointer<CompanionAppDelegate> self(this);
  runAdminShell(captureHelperLaunchCommand(f.captureHelperScript()), [self](AdminShellResult r) {
    QMetaObject::invokeMethod(
        qApp,
        [self, r] {
          if (self) self->captureHelperShellFinished(r);
        },
        Qt::QueuedConnection);
  });
}

void CompanionAppDelegate::captureHelperShellFinished(const AdminShellResult& result) {
  if (!result.success) {
    std::error_code ec;
    fs::remove(options_.folders.captureHelperPidFile(), ec);
    ui_.alert(QStringLiteral("Could not start packet capture helper"), qs(result.message));
    startDaemon();
    rebuildMenu();
    return;
  }
  QPointer<CompanionAppDelegate> self(this);
  scheduler_.schedule(std::chrono::milliseconds(1500), [self] {
    if (!self) return;
    if (self->captureHelperPID()) {
      self->ui_.alert(QStringLiteral("Packet capture helper started"),
                      QStringLiteral("Capture & explain can now run from the iPhone. Choose Stop "
                                     "Packet Capture Helper when you want to return to the "
                                     "lightweight watcher."));
    } else {
      self->ui_.alert(QStringLiteral("Packet capture helper did not stay running"),
                      QStringLiteral("Check Open Logs for the capture helper log. The lightweight "
                                     "companion will restart now."));
      self->startDaemon();
    }
    self->rebuildMenu();
  });
}

void CompanionAppDelegate::stopCaptureHelper() {
  const std::string script =
      captureHelperStopScript(captureHelperPID(), options_.folders.captureHelperPidFile());
  QPointer<CompanionAppDelegate> self(this);
  const QString lsof = options_.lsofProgram;
  runAdminShell(script, [self, lsof](AdminShellResult) {
    // Whatever the outcome, a refused prompt included.
    waitForPortToCloseWith(lsof);
    QMetaObject::invokeMethod(
        qApp,
        [self] {
          if (!self) return;
          self->startDaemon();
          self->rebuildMenu();
        },
        Qt::QueuedConnection);
  });
}

void CompanionAppDelegate::runAdminShell(const std::string& script,
                                         std::function<void(AdminShellResult)> completion) const {
  const std::vector<std::string> argv = options_.adminShellCommand
                                            ? options_.adminShellCommand(script)
                                            : platform::adminShellCommand(script);
  QThreadPool::globalInstance()->start([argv, completion = std::move(completion)] {
    QProcess shell;
    shell.setProgram(qs(argv.front()));
    QStringList args;
    for (size_t i = 1; i < argv.size(); ++i) args << qs(argv[i]);
    shell.setArguments(args);
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.setStandardInputFile(QProcess::nullDevice());
    shell.start();
    if (!shell.waitForStarted(-1)) {
      completion({false, shell.errorString().toStdString()});
      return;
    }
    shell.waitForFinished(-1);
    if (shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0) {
      completion({true, {}});
      return;
    }
    const QByteArray output = shell.readAll();
    completion({false, adminShellFailureText(std::string_view(
                           output.constData(), static_cast<size_t>(output.size())))});
  });
}

bool CompanionAppDelegate::isPortListening() const {
  return portListeningWith(options_.lsofProgram);
}

void CompanionAppDelegate::waitForPortToClose() const {
  waitForPortToCloseWith(options_.lsofProgram);
}

// ---- Login item, logs, removal ---------------------------------------------

void CompanionAppDelegate::toggleOpenAtLogin() {
  const std::string error = loginItem_.setEnabled(!loginItem_.enabled());
  if (!error.empty()) {
    ui_.alert(QStringLiteral("Could not update Login Items"), qs(error));
    return;
  }
  rebuildMenu();
}

void CompanionAppDelegate::openLogs() {
  std::error_code ec;
  fs::create_directories(options_.folders.logDir, ec);
  ui_.openFolder(qpath(options_.folders.logDir));
}

bool CompanionAppDelegate::waitForDaemonsToExit(const QDeadlineTimer& deadline) {
  // Waiting delivers each exit (daemonFinished), which edits processes_.
  std::vector<QPointer<QProcess>> running;
  for (const auto& [id, process] : processes_) {
    if (process->state() != QProcess::NotRunning) running.emplace_back(process);
  }
  bool allExited = true;
  for (const QPointer<QProcess>& process : running) {
    if (!process || process->state() == QProcess::NotRunning) continue;
    const qint64 left = deadline.remainingTime();
    if (left == 0 || !process->waitForFinished(left < 0 ? -1 : static_cast<int>(left))) {
      allExited = false;
    }
  }
  return allExited;
}

void CompanionAppDelegate::removeCompanionData() {
  if (removalPending_) return;
  const int answer = ui_.choose(
      QStringLiteral("Remove companion data?"),
      QStringLiteral("This stops the local companion and removes pairing keys, peer records, and "
                     "companion logs from this computer."),
      {QStringLiteral("Remove"), QStringLiteral("Cancel")});
  if (answer != 0) return;
  const auto helper = captureHelperPID();
  if (!helper) {
    finishRemovingCompanionData();
    return;
  }
  // A running capture helper holds the pairing keys in a root process and
  // would go on serving the paired phones; it is stopped first, through the
  // same administrator shell as "Stop Packet Capture Helper".
  removalPending_ = true;
  QPointer<CompanionAppDelegate> self(this);
  runAdminShell(captureHelperStopScript(helper, options_.folders.captureHelperPidFile()),
                [self](AdminShellResult) {
                  QMetaObject::invokeMethod(
                      qApp,
                      [self] {
                        if (!self) return;
                        self->removalPending_ = false;
                        self->finishRemovingCompanionData();
                      },
                      Qt::QueuedConnection);
                });
}

void CompanionAppDelegate::finishRemovingCompanionData() {
  // The helper's pid file is the app's only handle on it: deleting the folder
  // while the helper lives (its stop was refused at the administrator prompt)
  // would leave a root daemon that keeps the port and the keys and that no
  // later run of the app could stop. Nothing is removed then.
  if (captureHelperPID()) {
    ui_.alert(QStringLiteral("Could not remove companion data"),
              QStringLiteral("The packet capture helper is still running with administrator "
                             "rights and holds the pairing keys. Choose Stop Packet Capture "
                             "Helper, then Remove Data and Quit... again."));
    rebuildMenu();
    return;
  }
  stopDaemonProcess(false);
  // A daemon still shutting down would write into the folders after they went;
  // one that has not exited within the bound is killed.
  if (!waitForDaemonsToExit(QDeadlineTimer(options_.removalExitWait))) {
    for (const auto& [id, process] : processes_) {
      if (process->state() != QProcess::NotRunning) process->kill();
    }
    waitForDaemonsToExit(QDeadlineTimer(1000));
  }
  std::error_code ec;
  fs::remove_all(options_.folders.appSupport, ec);
  fs::remove_all(options_.folders.logDir, ec);
  ui_.terminateApplication();
}

}  // namespace tessivar::app
