#include "app/qt/capture_helper_control.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <system_error>

#include "app/core/pairing.h"
#include "app/platform/admin_shell.h"
#include "app/qt/companion_ui.h"
#include "app/qt/daemon_process.h"
#include "app/qt/qt_text.h"
#include "base/atomic_file.h"
#include "base/file_read.h"
#include "base/make_dirs.h"
#include "platform/process.h"

namespace tessivar::app {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kPortWait{3000};
constexpr std::chrono::milliseconds kPortPoll{100};
constexpr std::chrono::milliseconds kLaunchDelay{1200};
constexpr std::chrono::milliseconds kVerifyDelay{1500};
// How long one lsof run may take before the port counts as free.
constexpr std::chrono::milliseconds kLsofLimit{3000};

}  // namespace

CaptureHelperControl::CaptureHelperControl(const CompanionOptions& options, CompanionUi& ui,
                                           ProcessRunner& runner, Clock& clock,
                                           Scheduler& scheduler, DaemonProcess& daemon,
                                           std::function<void()> rebuildMenu)
    : options_(options),
      ui_(ui),
      runner_(runner),
      clock_(clock),
      scheduler_(scheduler),
      daemon_(daemon),
      rebuildMenu_(std::move(rebuildMenu)) {}

std::optional<int> CaptureHelperControl::captureHelperPID() {
  const fs::path pidFile = options_.folders.captureHelperPidFile();
  auto text = readSmallFile(pidFile.string(), 4096);
  if (!text) return std::nullopt;
  const auto pid = parsePidText(*text);
  if (!pid) return std::nullopt;
  if (tessivar::platform::processExists(*pid)) return pid;
  std::error_code ec;
  fs::remove(pidFile, ec);
  return std::nullopt;
}

std::optional<fs::path> CaptureHelperControl::captureBinary() const {
  for (const auto& candidate : options_.daemonCandidates) {
    const fs::path capture = candidate.parent_path() / options_.captureBinaryName;
    if (QFileInfo(qpath(capture)).isFile()) return capture;
  }
  return std::nullopt;
}

void CaptureHelperControl::startCaptureHelper() {
  if (busy_) return;
  const auto binary = captureBinary();
  if (!binary) {
    ui_.alert(
        QStringLiteral("Missing capture helper"),
        QStringLiteral("The app bundle does not contain %1.").arg(qs(options_.captureBinaryName)));
    return;
  }
  busy_ = true;
  QPointer<CaptureHelperControl> self(this);
  ui_.choose(
      QStringLiteral("Start packet capture helper?"),
      QStringLiteral("This temporarily replaces the lightweight watcher with the pcap-enabled "
                     "companion. %1 will ask for administrator approval because packet capture "
                     "needs elevated network access.")
          .arg(QString::fromLatin1(platform::systemName())),
      {QStringLiteral("Start Helper"), QStringLiteral("Cancel")},
      [self, binary = *binary](int answer) {
        if (!self) return;
        if (answer != 0) {
          self->busy_ = false;
          return;
        }
        self->daemon_.supervisor().stopDaemonProcess(false);
        self->waitForPortToClose([self, binary] {
          if (!self) return;
          self->scheduler_.schedule(kLaunchDelay, [self, binary] {
            if (self) self->launchCaptureHelper(binary);
          });
        });
      });
}

std::string CaptureHelperControl::writeCaptureHelperScript(const fs::path& binary) {
  const CompanionFolders& f = options_.folders;
  const CaptureHelperPaths paths{binary,
                                 f.configDir(),
                                 f.pairingCodeFile(),
                                 f.captureHelperPidFile(),
                                 f.captureHelperLog(),
                                 std::string(kDaemonPort)};
  const std::string script = f.captureHelperScript().string();
  if (Status written = writeFileAtomic(script, captureHelperScript(paths), 0700); !written) {
    return written.error().message;
  }
  std::error_code ec;
  fs::permissions(script, fs::perms::owner_all, ec);
  return ec ? "chmod " + script + ": " + ec.message() : std::string();
}

void CaptureHelperControl::launchCaptureHelper(const fs::path& binary) {
  busy_ = true;
  const CompanionFolders& f = options_.folders;
  std::string error;
  for (const fs::path& dir : {f.appSupport, f.configDir(), f.logDir}) {
    if (Status made = makeDirs(dir.string(), 0700); !made) {
      error = made.error().message;
      break;
    }
  }
  if (error.empty()) {
    // The daemon writes the code into a file the user owns, also when it runs as root.
    {
      QFile code(qpath(f.pairingCodeFile()));
      (void)code.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    std::error_code ec;
    fs::permissions(f.pairingCodeFile(), fs::perms::owner_read | fs::perms::owner_write, ec);
    error = writeCaptureHelperScript(binary);
  }
  if (!error.empty()) {
    busy_ = false;
    ui_.alert(QStringLiteral("Could not prepare capture helper"), qs(error));
    daemon_.supervisor().startDaemon();
    return;
  }
  QPointer<CaptureHelperControl> self(this);
  runAdminShell(captureHelperLaunchCommand(f.captureHelperScript()), [self](AdminShellResult r) {
    if (self) self->shellFinished(r);
  });
}

void CaptureHelperControl::shellFinished(const AdminShellResult& result) {
  if (!result.success) {
    busy_ = false;
    std::error_code ec;
    fs::remove(options_.folders.captureHelperPidFile(), ec);
    ui_.alert(QStringLiteral("Could not start packet capture helper"), qs(result.message));
    daemon_.supervisor().startDaemon();
    rebuildMenu_();
    return;
  }
  QPointer<CaptureHelperControl> self(this);
  scheduler_.schedule(kVerifyDelay, [self] {
    if (!self) return;
    self->busy_ = false;
    if (self->captureHelperPID()) {
      self->ui_.alert(QStringLiteral("Packet capture helper started"),
                      QStringLiteral("Capture & explain can now run from the iPhone. Choose Stop "
                                     "Packet Capture Helper when you want to return to the "
                                     "lightweight watcher."));
    } else {
      self->ui_.alert(QStringLiteral("Packet capture helper did not stay running"),
                      QStringLiteral("Check Open Logs for the capture helper log. The lightweight "
                                     "companion will restart now."));
      self->daemon_.supervisor().startDaemon();
    }
    self->rebuildMenu_();
  });
}

void CaptureHelperControl::runStopScript(std::function<void(AdminShellResult)> completion) {
  runAdminShell(
      captureHelperStopScript(captureHelperPID(), options_.folders.captureHelperPidFile()),
      std::move(completion));
}

void CaptureHelperControl::stopCaptureHelper() {
  if (busy_) return;
  busy_ = true;
  QPointer<CaptureHelperControl> self(this);
  // Whatever the outcome, a refused prompt included.
  runStopScript([self](AdminShellResult) {
    if (!self) return;
    self->waitForPortToClose([self] {
      if (!self) return;
      self->busy_ = false;
      self->daemon_.supervisor().startDaemon();
      self->rebuildMenu_();
    });
  });
}

void CaptureHelperControl::runAdminShell(const std::string& script,
                                         std::function<void(AdminShellResult)> completion) {
  const std::vector<std::string> argv = options_.adminShellCommand
                                            ? options_.adminShellCommand(script)
                                            : platform::adminShellCommand(script);
  ChildCommand command = ChildCommand::fromArgv(argv);
  command.output = ChildCommand::Output::mergedCapture;
  runner_.run(
      this, std::move(command), [completion = std::move(completion)](const ChildOutcome& o) {
        if (!o.started) {
          completion({false, o.startError.toStdString()});
        } else if (o.success()) {
          completion({true, {}});
        } else {
          completion({false, adminShellFailureText(std::string_view(
                                 o.output.constData(), static_cast<size_t>(o.output.size())))});
        }
      });
}

void CaptureHelperControl::isPortListening(std::function<void(bool)> answer) {
  ChildCommand command;
  command.program = options_.lsofProgram;
  command.arguments = {QStringLiteral("-nP"),
                       QStringLiteral("-iTCP:") + qs(std::string(kDaemonPort)),
                       QStringLiteral("-sTCP:LISTEN")};
  command.timeLimit = kLsofLimit;
  runner_.run(this, std::move(command),
              [answer = std::move(answer)](const ChildOutcome& o) { answer(o.success()); });
}

void CaptureHelperControl::waitForPortToClose(std::function<void()> then) {
  pollPort(clock_.now() + kPortWait, std::move(then));
}

// The app's own daemon ending is the surest sign that the port is free (and
// the only one when lsof is missing); then lsof is asked, every 0.1 s, until
// it finds no listener. Both share the one deadline.
void CaptureHelperControl::pollPort(WallClock::time_point deadline, std::function<void()> then) {
  if (clock_.now() >= deadline) {
    then();
    return;
  }
  QPointer<CaptureHelperControl> self(this);
  auto again = [self, deadline, then] {
    if (!self) return;
    self->scheduler_.schedule(kPortPoll, [self, deadline, then] {
      if (self) self->pollPort(deadline, then);
    });
  };
  if (daemon_.anyRunning()) {
    again();
    return;
  }
  isPortListening([self, then, again](bool listening) {
    if (!self) return;
    if (listening) {
      again();
    } else {
      then();
    }
  });
}

}  // namespace tessivar::app
