// The app's one way to run another program: the daemon, sqlite3, lsof, the
// administrator shell and the file manager all start here, on the main
// thread's event loop, and nothing ever waits for them. The caller hears of
// the start and of the end through callbacks; a time limit kills the child;
// cancelling a run (or destroying its owner) kills it and drops the callbacks.
//
// Built on QProcess's signals rather than the daemon's child runner
// (platform/child_process.h), whose blocking poll loop is made for worker
// threads: the tray app has one thread, and it must stay free.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/scheduling.h"

namespace tessivar::app {

struct ChildCommand {
  // A command given as program and arguments (argv, program first).
  static ChildCommand fromArgv(const std::vector<std::string>& argv);

  // An absolute path, or a name looked up on PATH.
  QString program;
  QStringList arguments;
  // Where standard output and standard error go.
  enum class Output {
    discard,        // both to /dev/null
    capture,        // standard output kept, standard error discarded
    mergedCapture,  // both kept, interleaved as written
    appendToFile,   // both appended to `outputFile`
  };
  Output output = Output::discard;
  QString outputFile;
  // The child is killed once it has run this long.
  std::optional<std::chrono::milliseconds> timeLimit;
  // The child receives SIGTERM when the app ends, however it ends (a crash
  // and a kill -9 included).
  bool endsWithApp = false;
};

struct ChildOutcome {
  // False when the program could not be started; `startError` says why.
  bool started = false;
  QString startError;
  // Killed at its time limit.
  bool timedOut = false;
  // Ended by a signal rather than an exit.
  bool crashed = false;
  int exitCode = -1;
  QByteArray output;

  bool success() const { return started && !timedOut && !crashed && exitCode == 0; }
};

// One running child. It belongs to the runner's owner; it deletes itself
// once its end has been reported (callers keep a QPointer).
class ChildRun : public QObject {
 public:
  // A child still running is killed, and its end reported to no one.
  ~ChildRun() override;

  qint64 pid() const;
  // Started or starting, and not yet reported as ended.
  bool running() const;
  // A termination request (SIGTERM), without waiting.
  void terminate();
  void kill();
  // Kills the child and reports nothing more.
  void cancel();

 private:
  friend class ProcessRunner;
  ChildRun(QObject* owner, ChildCommand command, Scheduler& scheduler);
  void begin(std::function<void()> started, std::function<void(const ChildOutcome&)> ended);
  void end(ChildOutcome outcome);

  ChildCommand command_;
  Scheduler& scheduler_;
  QProcess process_;
  std::shared_ptr<PendingTask> limit_;
  std::function<void()> started_;
  std::function<void(const ChildOutcome&)> ended_;
  bool timedOut_ = false;
  bool reported_ = false;
};

class ProcessRunner {
 public:
  explicit ProcessRunner(Scheduler& scheduler) : scheduler_(scheduler) {}

  // Starts `command` as a child of `owner`. `started` (may be empty) runs once
  // the program runs; `ended` runs exactly once with the outcome, also when it
  // could not start — never from inside this call, always from the event loop.
  QPointer<ChildRun> start(QObject* owner, ChildCommand command, std::function<void()> started,
                           std::function<void(const ChildOutcome&)> ended);

  // The same for a tool whose start does not matter to the caller.
  QPointer<ChildRun> run(QObject* owner, ChildCommand command,
                         std::function<void(const ChildOutcome&)> ended) {
    return start(owner, std::move(command), {}, std::move(ended));
  }

 private:
  Scheduler& scheduler_;
};

}  // namespace tessivar::app
