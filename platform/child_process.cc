#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/errno_text.h"
#include "base/unique_fd.h"
#include "platform/process.h"

extern char** environ;

namespace tessivar::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long the pipes are still read after a kill, or after the child exited
// while something else holds them open.
constexpr auto kDrainGrace = std::chrono::milliseconds(500);
// Without a process descriptor to poll, how often the child's exit is checked.
constexpr auto kExitTick = std::chrono::milliseconds(50);

// Both ends close on exec; the read end is non-blocking.
Status makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int fds[2];
  if (auto st = makeCloseOnExecPipe(fds); !st) return st;
  readEnd = UniqueFd(fds[0]);
  writeEnd = UniqueFd(fds[1]);
  int flags = ::fcntl(fds[0], F_GETFL);
  ::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK);
  return Status::Ok();
}

// Splits one stream into lines and keeps the captured copy.
class StreamReader {
 public:
  StreamReader(const ChildStream& command, const ChildCommand& limits, std::string& captured,
               bool& truncated)
      : stream_(command), limits_(limits), captured_(captured), truncated_(truncated) {}

  void feed(std::string_view data) {
    if (stream_.capture) {
      size_t room = limits_.maxCaptureBytes - std::min(limits_.maxCaptureBytes, captured_.size());
      if (data.size() > room) truncated_ = true;
      captured_.append(data.substr(0, room));
    }
    if (!stream_.onLine) return;
    size_t start = 0;
    while (start <= data.size()) {
      size_t nl = data.find('\n', start);
      if (nl == std::string_view::npos) {
        std::string_view tail = data.substr(start);
        if (!discarding_) {
          if (pending_.size() + tail.size() > limits_.maxLineBytes) {
            pending_.clear();
            discarding_ = true;
          } else {
            pending_.append(tail);
          }
        }
        return;
      }
      std::string_view piece = data.substr(start, nl - start);
      if (discarding_) {
        discarding_ = false;
      } else if (pending_.size() + piece.size() <= limits_.maxLineBytes) {
        if (pending_.empty()) {
          deliver(piece);
        } else {
          pending_.append(piece);
          deliver(pending_);
        }
      }
      pending_.clear();
      start = nl + 1;
    }
  }

  void finish() {
    if (stream_.onLine && !discarding_ && !pending_.empty()) deliver(pending_);
    pending_.clear();
    discarding_ = false;
  }

 private:
  void deliver(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    stream_.onLine(line);
  }

  const ChildStream& stream_;
  const ChildCommand& limits_;
  std::string& captured_;
  bool& truncated_;
  std::string pending_;
  bool discarding_ = false;
};

// Kills and reaps the child if the runner is left early (a throwing handler).
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  pid_t pid() const { return pid_; }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    if (reaped_) return;
    killGroup();
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }

  // Non-blocking unless `block`; true once the child has been waited for.
  bool reap(bool block) {
    if (reaped_) return true;
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      reaped_ = true;
      status_ = st;
      reapedAt_ = Clock::now();
    }
    return reaped_;
  }

  bool reaped() const { return reaped_; }
  int status() const { return status_; }
  Clock::time_point reapedAt() const { return reapedAt_; }
  void killGroup() const {
    if (::kill(-pid_, SIGKILL) != 0 && !reaped_) ::kill(pid_, SIGKILL);
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
  int status_ = 0;
  Clock::time_point reapedAt_{};
};

struct SpawnAttrs {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnAttrs() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnAttrs() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnAttrs(const SpawnAttrs&) = delete;
  SpawnAttrs& operator=(const SpawnAttrs&) = delete;
};

const char* signalName(int sig) {
  switch (sig) {
    case SIGHUP:
      return "hangup";
    case SIGINT:
      return "interrupt";
    case SIGQUIT:
      return "quit";
    case SIGILL:
      return "illegal instruction";
    case SIGTRAP:
      return "trace/breakpoint trap";
    case SIGABRT:
      return "aborted";
    case SIGBUS:
      return "bus error";
    case SIGFPE:
      return "floating point exception";
    case SIGKILL:
      return "killed";
    case SIGUSR1:
      return "user defined signal 1";
    case SIGSEGV:
      return "segmentation fault";
    case SIGUSR2:
      return "user defined signal 2";
    case SIGPIPE:
      return "broken pipe";
    case SIGALRM:
      return "alarm clock";
    case SIGTERM:
      return "terminated";
    default:
      return nullptr;
  }
}

// The pipes of one run: the child's output and error, each when wanted, and
// the wake-up pipe that an ended token writes to.
struct Pipes {
  UniqueFd outR, outW, errR, errW, wakeR, wakeW;
};

Result<Pipes> openPipes(const ChildCommand& command) {
  Pipes p;
  if (command.out.wanted()) {
    if (auto st = makePipe(p.outR, p.outW); !st) return st.error();
  }
  if (command.err.wanted() && !command.errToOut) {
    if (auto st = makePipe(p.errR, p.errW); !st) return st.error();
  }
  if (auto st = makePipe(p.wakeR, p.wakeW); !st) return st.error();
  ::fcntl(p.wakeW.get(), F_SETFL, ::fcntl(p.wakeW.get(), F_GETFL) | O_NONBLOCK);
  return p;
}

// Spawn: starts the program with standard input from /dev/null and its output
// and error on the pipes (or /dev/null), in a process group of its own with a
// clean signal state.
Result<pid_t> spawnChild(const ChildCommand& command, const Pipes& pipes) {
  SpawnAttrs sa;
  posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
  if (pipes.outW.valid()) {
    posix_spawn_file_actions_adddup2(&sa.actions, pipes.outW.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(&sa.actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (command.errToOut && pipes.outW.valid()) {
    posix_spawn_file_actions_adddup2(&sa.actions, pipes.outW.get(), 2);
  } else if (pipes.errW.valid()) {
    posix_spawn_file_actions_adddup2(&sa.actions, pipes.errW.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&sa.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Its own process group, so a kill reaches whatever it starts; a clean
  // signal mask and default dispositions whatever the daemon set for itself.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setflags(&sa.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&sa.attr, 0);
  posix_spawnattr_setsigmask(&sa.attr, &none);
  posix_spawnattr_setsigdefault(&sa.attr, &all);

  std::string program = command.program.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> args = command.args;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envCopy;
  std::vector<char*> envp;
  char** envArg = environ;
  if (command.environment) {
    envCopy = *command.environment;
    for (auto& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    envArg = envp.data();
  }

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &sa.actions, &sa.attr, argv.data(), envArg);
  if (rc != 0) return Error("start " + program + ": " + errnoText(rc));
  return pid;
}

// Supervise: reads both pipes as the bytes arrive, kills the child's group
// when the token ends or the time limit passes, and returns once the child has
// exited and its pipes are at their end, or the drain after a kill or an exit
// has run out. The read ends are closed on return.
void superviseChild(const CancelToken& cancel, const ChildCommand& command, Pipes& pipes,
                    ChildGuard& child, Clock::time_point start, ChildResult& res) {
  UniqueFd pidFd(openExitDescriptor(child.pid()));

  std::optional<Clock::time_point> deadline = cancel.deadline();
  if (command.timeLimit) {
    auto limit = start + *command.timeLimit;
    if (!deadline || limit < *deadline) deadline = limit;
  }
  int wakeFd = pipes.wakeW.get();
  CancelRegistration wake = cancel.onCancel([wakeFd] {
    char b = 1;
    [[maybe_unused]] auto n = ::write(wakeFd, &b, 1);
  });

  StreamReader outReader(command.out, command, res.out, res.outTruncated);
  StreamReader errReader(command.err, command, res.err, res.errTruncated);
  std::optional<Clock::time_point> drainUntil;
  char buf[64 * 1024];

  // Reads what is there; closes the descriptor at the end of the stream.
  auto drain = [&](UniqueFd& fd, StreamReader& reader) {
    while (fd.valid()) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n > 0) {
        reader.feed(std::string_view(buf, static_cast<size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      reader.finish();
      fd.reset();
    }
  };
  auto stopDrainingBy = [&](Clock::time_point t) {
    if (!drainUntil || t < *drainUntil) drainUntil = t;
  };

  while (true) {
    auto now = Clock::now();
    if (res.killed == ChildResult::Kill::none && !child.reaped()) {
      if (deadline && now >= *deadline) {
        res.killed = ChildResult::Kill::timeLimit;
      } else if (cancel.cancelled()) {
        res.killed = ChildResult::Kill::cancelled;
      }
      if (res.killed != ChildResult::Kill::none) {
        child.killGroup();
        stopDrainingBy(now + kDrainGrace);
      }
    }
    if (!child.reaped() && child.reap(false)) stopDrainingBy(child.reapedAt() + kDrainGrace);
    bool pipesOpen = pipes.outR.valid() || pipes.errR.valid();
    if (child.reaped() && !pipesOpen) break;
    if (drainUntil && now >= *drainUntil) {
      // The child is gone (or killed) but something of its group still
      // holds the pipes: end that too and stop reading.
      if (pipesOpen) child.killGroup();
      break;
    }

    pollfd fds[4];
    nfds_t n = 0;
    int outIdx = -1, errIdx = -1;
    if (pipes.outR.valid()) outIdx = static_cast<int>(n), fds[n++] = {pipes.outR.get(), POLLIN, 0};
    if (pipes.errR.valid()) errIdx = static_cast<int>(n), fds[n++] = {pipes.errR.get(), POLLIN, 0};
    if (res.killed == ChildResult::Kill::none && !child.reaped())
      fds[n++] = {pipes.wakeR.get(), POLLIN, 0};
    if (!child.reaped() && pidFd.valid()) fds[n++] = {pidFd.get(), POLLIN, 0};

    auto timeout = std::chrono::milliseconds(-1);
    auto consider = [&](Clock::time_point t) {
      auto d = std::chrono::ceil<std::chrono::milliseconds>(t - now);
      if (d.count() < 0) d = std::chrono::milliseconds(0);
      if (timeout.count() < 0 || d < timeout) timeout = d;
    };
    if (res.killed == ChildResult::Kill::none && !child.reaped() && deadline) consider(*deadline);
    if (drainUntil) consider(*drainUntil);
    if (!child.reaped() && !pidFd.valid()) consider(now + kExitTick);

    int pr = ::poll(fds, n, static_cast<int>(timeout.count()));
    if (pr < 0 && errno != EINTR) {
      // Nothing sensible left to wait on: end the child rather than spin.
      if (!child.reaped()) child.killGroup();
      stopDrainingBy(Clock::now());
      continue;
    }
    if (pr <= 0) continue;
    if (outIdx >= 0 && fds[outIdx].revents != 0) drain(pipes.outR, outReader);
    if (errIdx >= 0 && fds[errIdx].revents != 0) drain(pipes.errR, errReader);
    char sink[16];
    while (::read(pipes.wakeR.get(), sink, sizeof sink) > 0) {
    }
  }

  wake.reset();
  if (pipes.outR.valid()) outReader.finish();
  if (pipes.errR.valid()) errReader.finish();
  pipes.outR.reset();
  pipes.errR.reset();
}

// Reap: waits for the child and records how it ended and how long it ran.
void reapChild(ChildGuard& child, Clock::time_point start, ChildResult& res) {
  child.reap(true);
  res.elapsed = child.reapedAt() - start;
  int st = child.status();
  if (WIFEXITED(st)) {
    res.exitCode = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    res.signal = WTERMSIG(st);
  }
}

}  // namespace

std::string ChildResult::failureText() const {
  if (exitCode) return *exitCode == 0 ? std::string() : "exit status " + std::to_string(*exitCode);
  if (signal) {
    const char* name = signalName(*signal);
    return "signal: " + (name ? std::string(name) : "signal " + std::to_string(*signal));
  }
  return "wait: child status unknown";
}

Result<ChildResult> runChild(const CancelToken& cancel, const ChildCommand& command) {
  if (cancel.cancelled()) return Error(cancel.errorText());
  auto pipes = openPipes(command);
  if (!pipes) return pipes.error();
  auto start = Clock::now();
  auto pid = spawnChild(command, *pipes);
  if (!pid) return pid.error();
  ChildGuard child(*pid);
  pipes->outW.reset();
  pipes->errW.reset();
  ChildResult res;
  superviseChild(cancel, command, *pipes, child, start, res);
  reapChild(child, start, res);
  return res;
}

bool isExecutableFile(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 && ::access(p.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> findExecutable(std::string_view name,
                                                    std::string_view searchPath) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path p(name);
    if (isExecutableFile(p)) return p;
    return std::nullopt;
  }
  size_t start = 0;
  while (start <= searchPath.size()) {
    size_t colon = searchPath.find(':', start);
    if (colon == std::string_view::npos) colon = searchPath.size();
    std::string_view dir = searchPath.substr(start, colon - start);
    start = colon + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::filesystem::path p = std::filesystem::path(dir) / name;
    if (isExecutableFile(p)) return p;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> findExecutable(std::string_view name) {
  const char* path = std::getenv("PATH");
  return findExecutable(name, path ? std::string_view(path) : std::string_view());
}

}  // namespace tessivar::platform
