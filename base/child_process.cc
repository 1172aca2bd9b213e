#include "base/child_process.h"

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
#include "platform/process.h"

extern char** environ;

namespace tessivar {
namespace {

using Clock = std::chrono::steady_clock;

// How long the pipes are still read after a kill, or after the child exited
// while something else holds them open.
constexpr auto kDrainGrace = std::chrono::milliseconds(500);
// Without a process descriptor to poll, how often the child's exit is checked.
constexpr auto kExitTick = std::chrono::milliseconds(50);

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Both ends close on exec; the read end is non-blocking.
Status makePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (auto st = platform::makeCloseOnExecPipe(fds); !st) return st;
  readEnd = Fd(fds[0]);
  writeEnd = Fd(fds[1]);
  int flags = ::fcntl(fds[0], F_GETFL);
  ::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK);
  return Status::Ok();
}

// Splits one stream into lines and keeps the captured copy.
class StreamReader {
 public:
  StreamReader(const ChildStream& spec, const ChildSpec& limits, std::string& captured,
               bool& truncated)
      : spec_(spec), limits_(limits), captured_(captured), truncated_(truncated) {}

  void feed(std::string_view data) {
    if (spec_.capture) {
      size_t room = limits_.maxCaptureBytes - std::min(limits_.maxCaptureBytes, captured_.size());
      if (data.size() > room) truncated_ = true;
      captured_.append(data.substr(0, room));
    }
    if (!spec_.onLine) return;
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
    if (spec_.onLine && !discarding_ && !pending_.empty()) deliver(pending_);
    pending_.clear();
    discarding_ = false;
  }

 private:
  void deliver(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    spec_.onLine(line);
  }

  const ChildStream& spec_;
  const ChildSpec& limits_;
  std::string& captured_;
  bool& truncated_;
  std::string pending_;
  bool discarding_ = false;
};

// Kills and reaps the child if the runner is left early (a throwing handler).
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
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

}  // namespace

std::string ChildResult::failureText() const {
  if (exitCode) return *exitCode == 0 ? std::string() : "exit status " + std::to_string(*exitCode);
  if (signal) {
    const char* name = signalName(*signal);
    return "signal: " + (name ? std::string(name) : "signal " + std::to_string(*signal));
  }
  return "wait: child status unknown";
}

Result<ChildResult> runChild(const CancelToken& cancel, const ChildSpec& spec) {
  if (cancel.cancelled()) return Error(cancel.errorText());

  Fd outR, outW, errR, errW, wakeR, wakeW;
  if (spec.out.wanted()) {
    if (auto st = makePipe(outR, outW); !st) return st.error();
  }
  if (spec.err.wanted() && !spec.errToOut) {
    if (auto st = makePipe(errR, errW); !st) return st.error();
  }
  if (auto st = makePipe(wakeR, wakeW); !st) return st.error();
  ::fcntl(wakeW.get(), F_SETFL, ::fcntl(wakeW.get(), F_GETFL) | O_NONBLOCK);

  SpawnAttrs sa;
  posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
  if (outW.valid()) {
    posix_spawn_file_actions_adddup2(&sa.actions, outW.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(&sa.actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (spec.errToOut && outW.valid()) {
    posix_spawn_file_actions_adddup2(&sa.actions, outW.get(), 2);
  } else if (errW.valid()) {
    posix_spawn_file_actions_adddup2(&sa.actions, errW.get(), 2);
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

  std::string program = spec.program.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> args = spec.args;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envCopy;
  std::vector<char*> envp;
  char** envArg = environ;
  if (spec.environment) {
    envCopy = *spec.environment;
    for (auto& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    envArg = envp.data();
  }

  auto start = Clock::now();
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &sa.actions, &sa.attr, argv.data(), envArg);
  if (rc != 0) return Error("start " + program + ": " + errnoText(rc));
  ChildGuard child(pid);
  outW.reset();
  errW.reset();

  Fd pidFd(platform::openExitDescriptor(pid));

  std::optional<Clock::time_point> deadline = cancel.deadline();
  if (spec.timeLimit) {
    auto limit = start + *spec.timeLimit;
    if (!deadline || limit < *deadline) deadline = limit;
  }
  int wakeFd = wakeW.get();
  CancelRegistration wake = cancel.onCancel([wakeFd] {
    char b = 1;
    [[maybe_unused]] auto n = ::write(wakeFd, &b, 1);
  });

  ChildResult res;
  StreamReader outReader(spec.out, spec, res.out, res.outTruncated);
  StreamReader errReader(spec.err, spec, res.err, res.errTruncated);
  std::optional<Clock::time_point> drainUntil;
  char buf[64 * 1024];

  // Reads what is there; closes the descriptor at the end of the stream.
  auto drain = [&](Fd& fd, StreamReader& reader) {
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
    bool pipesOpen = outR.valid() || errR.valid();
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
    if (outR.valid()) outIdx = static_cast<int>(n), fds[n++] = {outR.get(), POLLIN, 0};
    if (errR.valid()) errIdx = static_cast<int>(n), fds[n++] = {errR.get(), POLLIN, 0};
    if (res.killed == ChildResult::Kill::none && !child.reaped())
      fds[n++] = {wakeR.get(), POLLIN, 0};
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
    if (outIdx >= 0 && fds[outIdx].revents != 0) drain(outR, outReader);
    if (errIdx >= 0 && fds[errIdx].revents != 0) drain(errR, errReader);
    char sink[16];
    while (::read(wakeR.get(), sink, sizeof sink) > 0) {
    }
  }

  wake.reset();
  if (outR.valid()) outReader.finish();
  if (errR.valid()) errReader.finish();
  outR.reset();
  errR.reset();
  child.reap(true);
  res.elapsed = child.reapedAt() - start;
  int st = child.status();
  if (WIFEXITED(st)) {
    res.exitCode = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    res.signal = WTERMSIG(st);
  }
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

}  // namespace tessivar
