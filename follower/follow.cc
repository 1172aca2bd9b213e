/*
 * Supervises one daemon child from a single poll loop. Signals reach the loop through a pipe, the
 * child's exit through a descriptor or a short tick, and address changes through the platform's
 * watch or a timed look. When the detector reports a move, its callback asks the child to stop and
 * sets `moving`; the new start waits until waitpid has collected the old child. `moving` and
 * `stopping` together decide whether a collected child is replaced or ends the follower.
 */
#include "follower/follow.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/core/lan_move.h"
#include "base/errno_text.h"
#include "follower/poll_scheduler.h"
#include "platform/address_watch.h"
#include "platform/process.h"

extern char** environ;

namespace tessivar::follow {
namespace {

// The write end of the signal pipe, for the handler.
int signalPipeWrite = -1;

void onSignal(int sig) {
  // write may change errno, and the handler can interrupt code that is about to read it.
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(signalPipeWrite, &b, 1);
  errno = saved;
}

// How often the daemon's exit is looked for where no exit descriptor exists.
constexpr int kExitTickMillis = 100;

struct Child {
  pid_t pid = -1;
  int exitFd = -1;
};

Result<Child> spawnDaemon(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The daemon gets the default dispositions and mask, not the follower's.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // posix_spawn returns its error code instead of setting errno, so rc is what gets reported.
  int rc = ::posix_spawn(&pid, argv[0].c_str(), nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error("start " + argv[0] + ": " + errnoText(rc));
  Child c;
  c.pid = pid;
  c.exitFd = platform::openExitDescriptor(pid);
  return c;
}

// The status the follower ends with for the daemon's wait status.
int statusFor(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  // A daemon ended by SIGKILL gives 128 + 9 = 137.
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return 1;
}

}  // namespace

int runFollower(const FollowOptions& options) {
  const std::string name = std::filesystem::path(options.argv.at(0)).filename().string();
  int sigPipe[2];
  if (auto st = platform::makeCloseOnExecPipe(sigPipe); !st) {
    options.log(st.error().message);
    return 1;
  }
  // Both ends are non-blocking: the handler must not hang on a full pipe, and the loop reads until
  // the pipe is empty.
  for (int fd : sigPipe) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  signalPipeWrite = sigPipe[1];
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);

  PollScheduler scheduler;
  Child child;
  bool moving = false, stopping = false;
  std::optional<PollScheduler::Steady::time_point> killAt;
  app::LANMoveDetector detector(
      scheduler, options.lanAddress, [&](const app::LANMoveDetector::Move& m) {
        options.log("the LAN address moved " + app::describeMove(m) + "; restarting " + name);
        moving = true;
        ::kill(child.pid, SIGTERM);
        killAt = PollScheduler::Steady::now() + options.exitWait;
      });
  auto start = [&]() -> bool {
    detector.settle(options.lanAddress());
    auto c = spawnDaemon(options.argv);
    if (!c) {
      options.log(c.error().message);
      return false;
    }
    child = *c;
    return true;
  };
  if (!start()) return 1;

  std::unique_ptr<platform::AddressWatch> watch;
  if (auto w = platform::AddressWatch::open()) {
    watch = std::move(*w);
  } else {
    options.log(w.error().message + "; looking every few seconds");
  }
  // Each look schedules the next one. The function captures itself by reference, which holds
  // because tasks run only from the loop below, while this frame is alive.
  std::function<void()> lookLater = [&] {
    scheduler.schedule(app::LANMoveDetector::periodicLook, [&] {
      detector.look();
      lookLater();
    });
  };
  if (!watch) lookLater();

  for (;;) {
    // Built anew each round, since a restart gives the child a different exit descriptor.
    std::vector<pollfd> fds = {{sigPipe[0], POLLIN, 0}};
    if (child.exitFd >= 0) fds.push_back({child.exitFd, POLLIN, 0});
    if (watch) fds.push_back({watch->descriptor(), POLLIN, 0});
    int timeout = scheduler.millisUntilNext();
    // A negative timeout means poll waits without end, so a bound replaces it instead of being
    // compared with it.
    auto shorter = [&](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
    if (child.exitFd < 0) shorter(kExitTickMillis);
    if (killAt) {
      // Rounded up, so that with 0.4 ms left poll sleeps 1 ms rather than spinning on a zero
      // timeout.
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*killAt - PollScheduler::Steady::now());
      shorter(static_cast<int>(std::max<long long>(0, left.count())));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      options.log("poll: " + errnoText(errno));
      return 1;
    }

    unsigned char sig = 0;
    while (::read(sigPipe[0], &sig, 1) == 1) {
      // Passed on once; the daemon's own shutdown does the rest.
      if (!stopping) ::kill(child.pid, SIGTERM);
      stopping = true;
    }

    int wstatus = 0;
    // Asked on every wake, whatever caused it, so the loop needs no look at revents.
    pid_t done = ::waitpid(child.pid, &wstatus, WNOHANG);
    if (done == child.pid) {
      if (child.exitFd >= 0) ::close(child.exitFd);
      // The pid is -1 until start() fills it again. No kill may be sent in between, because
      // kill(-1, ...) addresses every process the user may signal.
      child = {};
      killAt.reset();
      // A termination request wins over a move: with both set, the follower ends with the daemon's
      // status and starts nothing new.
      if (moving && !stopping) {
        moving = false;
        if (!start()) return 1;
        continue;
      }
      return statusFor(wstatus);
    }
    if (killAt && PollScheduler::Steady::now() >= *killAt) {
      options.log(name + " did not stop; killing it");
      ::kill(child.pid, SIGKILL);
      // Cleared so that SIGKILL is sent once; a later round collects the exit.
      killAt.reset();
    }
    if (watch && watch->drain()) detector.look();
    scheduler.runDue();
  }
}

}  // namespace tessivar::follow
