#include "app/qt/daemon_process.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "app/core/folders.h"
#include "app/core/leftover_daemon.h"
#include "app/platform/termination.h"
#include "app/qt/companion_ui.h"
#include "app/qt/qt_text.h"
#include "base/make_dirs.h"
#include "platform/processes.h"

namespace tessivar::app {

namespace fs = std::filesystem;

namespace {

// How often a leftover daemon is checked for while it shuts down.
constexpr std::chrono::milliseconds kExitPoll{100};
// After the kill signal, how long a process is given to disappear.
constexpr std::chrono::milliseconds kKillGrace{1000};

}  // namespace

DaemonProcess::DaemonProcess(const CompanionOptions& options, CompanionUi& ui,
                             ProcessRunner& runner, Clock& clock, Scheduler& scheduler, Hooks hooks)
    : options_(options),
      ui_(ui),
      runner_(runner),
      scheduler_(scheduler),
      hooks_(std::move(hooks)),
      supervisor_(std::make_unique<DaemonSupervisor>(static_cast<SupervisorHost&>(*this), clock,
                                                     scheduler)) {}

DaemonProcess::~DaemonProcess() {
  supervisor_.reset();
  for (auto& w : waiters_) {
    if (w->deadline) w->deadline->cancel();
  }
  // A daemon still running here is killed with its handle; the app's
  // orderly ends (quit, removal, a termination signal) wait for it first.
  for (auto& [id, run] : runs_) {
    if (run) run->cancel();
  }
}

void DaemonProcess::alert(const std::string& message, const std::string& informative,
                          std::function<void()> dismissed) {
  ui_.alert(QString::fromStdString(message), QString::fromStdString(informative),
            std::move(dismissed));
}

// The first candidate that exists: one that cannot be run is a launch error
// ("Could not start companion"), not a missing binary.
std::optional<fs::path> DaemonProcess::daemonBinary() const {
  for (const fs::path& p : options_.daemonCandidates) {
    if (QFileInfo(qpath(p)).isFile()) return p;
  }
  return std::nullopt;
}

LaunchOutcome DaemonProcess::launchDaemon() {
  LaunchOutcome out;
  if (!daemonBinary()) {
    out.kind = LaunchOutcome::Kind::missingBinary;
    return out;
  }
  out.kind = LaunchOutcome::Kind::failed;
  const CompanionFolders& f = options_.folders;
  for (const fs::path& dir : {f.configDir(), f.logDir}) {
    if (Status made = makeDirs(dir.string(), 0700); !made) {
      out.error = made.error().message;
      return out;
    }
  }
  {
    // Each run's output follows the previous runs' output.
    QFile log(qpath(f.daemonLog()));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) {
      out.error = log.errorString().toStdString();
      return out;
    }
  }
  out.kind = LaunchOutcome::Kind::started;
  out.id = ++nextId_;
  runs_[out.id] = nullptr;
  if (stoppingLeftovers_) {
    heldBack_.push_back(out.id);
  } else {
    spawn(out.id);
  }
  return out;
}

void DaemonProcess::spawn(DaemonId id) {
  const auto binary = daemonBinary();
  ChildCommand command;
  command.program = binary ? qpath(*binary) : QString();
  for (const auto& a : daemonArguments(kDaemonPort, options_.folders)) {
    command.arguments << QString::fromStdString(a);
  }
  command.output = ChildCommand::Output::appendToFile;
  command.outputFile = qpath(options_.folders.daemonLog());
  command.endsWithApp = true;
  QPointer<DaemonProcess> self(this);
  runs_[id] = runner_.start(
      this, std::move(command),
      [self, id] {
        if (!self) return;
        if (auto it = self->runs_.find(id); it != self->runs_.end() && it->second) {
          self->pids_[id] = it->second->pid();
        }
        if (self->started_) self->started_();
      },
      [self, id](const ChildOutcome& outcome) {
        if (self) self->ended(id, outcome);
      });
}

void DaemonProcess::ended(DaemonId id, const ChildOutcome& outcome) {
  runs_.erase(id);
  const qint64 pid = pids_.count(id) ? pids_[id] : 0;
  pids_.erase(id);
  if (outcome.started) {
    appendToLog(exitNote(options_.daemonBinaryName, pid, outcome.crashed, outcome.exitCode));
    supervisor_->daemonExited(id);
  } else {
    supervisor_->launchFailed(id, outcome.startError.toStdString());
  }
  notifyWaiters();
}

bool DaemonProcess::daemonRunning(DaemonId id) {
  auto it = runs_.find(id);
  if (it == runs_.end()) return false;
  // Held back behind a leftover daemon: on its way.
  if (!it->second) return std::count(heldBack_.begin(), heldBack_.end(), id) > 0;
  return it->second->running();
}

void DaemonProcess::terminateDaemon(DaemonId id) {
  auto it = runs_.find(id);
  if (it == runs_.end()) return;
  if (!it->second) {
    // Never started: nothing to end.
    std::erase(heldBack_, id);
    runs_.erase(it);
    return;
  }
  it->second->terminate();
}

qint64 DaemonProcess::daemonPid() const {
  auto it = runs_.find(supervisor_->daemon());
  if (it == runs_.end() || !it->second) return 0;
  return it->second->pid();
}

bool DaemonProcess::anyRunning() const {
  return std::any_of(runs_.begin(), runs_.end(),
                     [](const auto& entry) { return entry.second && entry.second->running(); });
}

void DaemonProcess::whenAllExited(std::chrono::milliseconds wait, std::function<void(bool)> then) {
  auto waiter = std::make_shared<Waiter>();
  waiter->then = std::move(then);
  waiters_.push_back(waiter);
  if (!anyRunning()) {
    QPointer<DaemonProcess> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
          if (self) self->notifyWaiters();
        },
        Qt::QueuedConnection);
    return;
  }
  QPointer<DaemonProcess> self(this);
  std::weak_ptr<Waiter> weak = waiter;
  waiter->deadline = scheduler_.schedule(wait, [self, weak] {
    auto w = weak.lock();
    if (!self || !w) return;
    w->killed = true;
    for (auto& [id, run] : self->runs_) {
      if (run) run->kill();
    }
    // The kill's exits normally arrive first; this bounds the wait if not.
    w->deadline = self->scheduler_.schedule(kKillGrace, [self, weak] {
      auto w2 = weak.lock();
      if (!self || !w2) return;
      std::erase(self->waiters_, w2);
      w2->then(false);
    });
  });
}

void DaemonProcess::notifyWaiters() {
  if (anyRunning() || waiters_.empty()) return;
  auto ready = std::move(waiters_);
  waiters_.clear();
  for (auto& w : ready) {
    if (w->deadline) w->deadline->cancel();
    w->then(!w->killed);
  }
}

void DaemonProcess::appendToLog(const std::string& line) {
  QFile log(qpath(options_.folders.daemonLog()));
  if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) return;
  const QString stamp =
      QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss.zzz"));
  log.write((stamp + QStringLiteral(" pellux-orvat-companion: ")).toUtf8());
  log.write(line.data(), static_cast<qint64>(line.size()));
  log.write("\n");
}

void DaemonProcess::stopLeftoverDaemons(std::function<void()> then) {
  const auto processes = tessivar::platform::listProcesses();
  const int self = static_cast<int>(QCoreApplication::applicationPid());
  auto me = std::find_if(processes.begin(), processes.end(),
                         [self](const auto& p) { return p.pid == self; });
  std::vector<int> leftovers;
  for (const auto& p : processes) {
    if (p.pid == self || me == processes.end() || p.uid != me->uid) continue;
    if (!isLeftoverDaemon(p.args, p.executable, options_.daemonBinaryName,
                          options_.folders.configDir().string())) {
      continue;
    }
    if (!platform::requestTermination(p.pid)) continue;
    appendToLog("stopping " + options_.daemonBinaryName + " (pid " + std::to_string(p.pid) +
                "), left running with this app's configuration folder by an earlier run");
    leftovers.push_back(p.pid);
  }
  if (leftovers.empty()) {
    QMetaObject::invokeMethod(this, std::move(then), Qt::QueuedConnection);
    return;
  }
  stoppingLeftovers_ = true;

  struct Stop {
    std::vector<int> pids;
    // Checks left before the kill signal, and after it.
    long untilKill = 0;
    long untilGiveUp = 0;
    bool killed = false;
    std::function<void()> then;
  };
  auto stop = std::make_shared<Stop>();
  stop->pids = std::move(leftovers);
  stop->then = std::move(then);
  stop->untilKill = options_.daemonExitWait / kExitPoll;
  stop->untilGiveUp = kKillGrace / kExitPoll;

  QPointer<DaemonProcess> guard(this);
  // Each scheduled tick holds the check; the check holds itself only weakly.
  auto check = std::make_shared<std::function<void()>>();
  std::weak_ptr<std::function<void()>> weakCheck = check;
  *check = [guard, stop, weakCheck] {
    if (!guard) return;
    // Gone, or ended and only waiting for its parent to reap it (a zombie
    // shows no arguments any more and holds neither the port nor the files).
    const auto now = tessivar::platform::listProcesses();
    std::erase_if(stop->pids, [&now](int pid) {
      return std::none_of(now.begin(), now.end(),
                          [pid](const auto& p) { return p.pid == pid && !p.args.empty(); });
    });
    if (!stop->pids.empty() && !stop->killed && stop->untilKill-- <= 0) {
      stop->killed = true;
      for (int pid : stop->pids) {
        guard->appendToLog("pid " + std::to_string(pid) + " did not stop; killing it");
        platform::forceKill(pid);
      }
    }
    if (!stop->pids.empty() && (!stop->killed || stop->untilGiveUp-- > 0)) {
      if (auto next = weakCheck.lock()) {
        guard->scheduler_.schedule(kExitPoll, [next] { (*next)(); });
      }
      return;
    }
    guard->stoppingLeftovers_ = false;
    auto held = std::move(guard->heldBack_);
    guard->heldBack_.clear();
    for (DaemonId id : held) guard->spawn(id);
    stop->then();
  };
  scheduler_.schedule(kExitPoll, [check] { (*check)(); });
}

}  // namespace tessivar::app
