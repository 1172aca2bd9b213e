/*
 * Runs a child program on QProcess and reports its end once, through the event loop.
 * ProcessRunner::start creates a ChildRun, whose begin sets up the streams, connects the signals
 * and launches the program. A failed start or a finished child becomes a ChildOutcome queued to
 * end, which calls the caller back and schedules the object's deletion. reported_ is the latch
 * between end and cancel: whichever sets it first settles the run.
 */
#include "app/qt/process_runner.h"

#include <QCoreApplication>

#include <csignal>

#include "platform/process.h"

namespace tessivar::app {

// An empty argv gives a command with an empty program. {"sqlite3", "a.db"} gives the program
// sqlite3 and the single argument a.db.
ChildCommand ChildCommand::fromArgv(const std::vector<std::string>& argv) {
  ChildCommand command;
  if (argv.empty()) return command;
  command.program = QString::fromStdString(argv.front());
  for (size_t i = 1; i < argv.size(); ++i) command.arguments << QString::fromStdString(argv[i]);
  return command;
}

ChildRun::ChildRun(QObject* owner, ChildCommand command, Scheduler& scheduler)
    : QObject(owner), command_(std::move(command)), scheduler_(scheduler) {}

ChildRun::~ChildRun() {
  // QProcess's own destructor kills a running child and waits for it, which
  // reports the end through the signals connected below: they must not reach
  // this half-destroyed object.
  QObject::disconnect(&process_, nullptr, this, nullptr);
  if (limit_) limit_->cancel();
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(1000);
  }
}

qint64 ChildRun::pid() const {
  return process_.processId();
}

// Already false between the child's exit and the queued end, since QProcess has left the running
// state by then.
bool ChildRun::running() const {
  return !reported_ && process_.state() != QProcess::NotRunning;
}

void ChildRun::terminate() {
  if (process_.state() != QProcess::NotRunning) process_.terminate();
}

void ChildRun::kill() {
  if (process_.state() != QProcess::NotRunning) process_.kill();
}

// The callbacks go first, so nothing that follows can reach the caller. A live child is killed,
// and its finish signal later leads to end, which deletes this object. If the process is not
// running, deletion is arranged here, and setting reported_ makes an end that is still queued
// return at once.
void ChildRun::cancel() {
  started_ = nullptr;
  ended_ = nullptr;
  if (limit_) limit_->cancel();
  kill();
  if (process_.state() == QProcess::NotRunning && !reported_) {
    reported_ = true;
    deleteLater();
  }
}

void ChildRun::begin(std::function<void()> started,
                     std::function<void(const ChildOutcome&)> ended) {
  started_ = std::move(started);
  ended_ = std::move(ended);
  process_.setProgram(command_.program);
  process_.setArguments(command_.arguments);
  // A child that reads its input meets end of file at once instead of waiting on a pipe nobody
  // writes to.
  process_.setStandardInputFile(QProcess::nullDevice());
  switch (command_.output) {
    case ChildCommand::Output::discard:
      process_.setStandardOutputFile(QProcess::nullDevice());
      process_.setStandardErrorFile(QProcess::nullDevice());
      break;
    case ChildCommand::Output::capture:
      process_.setStandardErrorFile(QProcess::nullDevice());
      break;
    case ChildCommand::Output::mergedCapture:
      process_.setProcessChannelMode(QProcess::MergedChannels);
      break;
    case ChildCommand::Output::appendToFile:
      process_.setProcessChannelMode(QProcess::MergedChannels);
      process_.setStandardOutputFile(command_.outputFile, QIODevice::Append);
      break;
  }
  if (command_.endsWithApp) {
    // Runs in the child between fork and exec.
    const int parent = static_cast<int>(QCoreApplication::applicationPid());
    process_.setChildProcessModifier(
        [parent] { tessivar::platform::dieWithParentInChild(SIGTERM, parent); });
  }

  // Every report goes through the event loop, so no callback runs inside the
  // caller's own call, and each runs once.
  QObject::connect(&process_, &QProcess::started, this, [this] {
    // The limit counts from the moment the program runs, not from the request. timedOut_ is set
    // before the kill so that the finished handler finds it; on Unix such an outcome is marked
    // crashed as well, because a signal ended the child.
    if (command_.timeLimit) {
      QPointer<ChildRun> self(this);
      limit_ = scheduler_.schedule(*command_.timeLimit, [self] {
        if (!self || !self->running()) return;
        self->timedOut_ = true;
        self->process_.kill();
      });
    }
    // Moved to a local first, so a callback that calls cancel does not destroy the function being
    // executed.
    if (auto started = std::move(started_)) started();
  });
  QObject::connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
    // Other errors, such as a crash, are left to the finished signal, which would otherwise
    // produce a second report.
    if (e != QProcess::FailedToStart) return;
    ChildOutcome outcome;
    outcome.startError = process_.errorString();
    QMetaObject::invokeMethod(
        this, [this, outcome] { end(outcome); }, Qt::QueuedConnection);
  });
  QObject::connect(&process_, &QProcess::finished, this,
                   [this](int exitCode, QProcess::ExitStatus status) {
                     ChildOutcome outcome;
                     outcome.started = true;
                     outcome.timedOut = timedOut_;
                     outcome.crashed = status == QProcess::CrashExit;
                     outcome.exitCode = exitCode;
                     if (command_.output == ChildCommand::Output::capture ||
                         command_.output == ChildCommand::Output::mergedCapture) {
                       outcome.output = process_.readAll();
                     }
                     QMetaObject::invokeMethod(
                         this, [this, outcome] { end(outcome); }, Qt::QueuedConnection);
                   });
  process_.start();
}

// Deletion is only scheduled before the callback runs, so the caller's handle still works inside
// it. The callback is held in a local and nothing touches members afterwards, so it may even
// destroy the owner, and this object with it.
void ChildRun::end(ChildOutcome outcome) {
  if (reported_) return;
  reported_ = true;
  if (limit_) limit_->cancel();
  auto ended = std::move(ended_);
  started_ = nullptr;
  deleteLater();
  if (ended) ended(outcome);
}

// The returned handle becomes null once the run deletes itself, so callers must test it before
// each use.
QPointer<ChildRun> ProcessRunner::start(QObject* owner, ChildCommand command,
                                        std::function<void()> started,
                                        std::function<void(const ChildOutcome&)> ended) {
  auto* run = new ChildRun(owner, std::move(command), scheduler_);
  QPointer<ChildRun> handle(run);
  run->begin(std::move(started), std::move(ended));
  return handle;
}

}  // namespace tessivar::app
