#include "platform/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "tests/support/support.h"

namespace tessivar::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reads `fd` until `want` is in what was read, the end of the stream, or
// `timeout`; returns what was read.
std::string readUntil(int fd, std::string_view want, std::chrono::milliseconds timeout = 10s) {
  std::string got;
  auto deadline = Clock::now() + timeout;
  while (got.find(want) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

int waitStatus(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return st;
}

TEST(ProcessExists, ByTheNullSignal) {
  EXPECT_TRUE(processExists(::getpid()));
  EXPECT_FALSE(processExists(0));   // would name this process group
  EXPECT_FALSE(processExists(-1));  // would name every process

  // Exited but not yet waited for: it still exists. Waited for: gone.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(processExists(child));
  waitStatus(child);
  EXPECT_FALSE(processExists(child));
}

// Another user's process answers the null signal with EPERM: it exists.
TEST(ProcessExists, AnotherUsersProcessExists) {
  if (!test::isRoot()) {
    // Process 1 belongs to root.
    EXPECT_TRUE(processExists(1));
    return;
  }
  // As root: a child that becomes an ordinary user asks about this process.
  std::string seen = test::reportFromChild([] {
    pid_t rootProcess = ::getppid();
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return std::string("setuid failed");
    errno = 0;
    bool permitted = ::kill(rootProcess, 0) == 0;
    std::string why = permitted ? "permitted" : errno == EPERM ? "eperm" : "other";
    return why + " " + (processExists(rootProcess) ? "exists" : "gone");
  });
  EXPECT_EQ(seen, "eperm exists");
}

// A pipe whose ends close on exec; the ends close with the object.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) r = fds[0], w = fds[1];
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void closeRead() {
    if (r >= 0) ::close(r);
    r = -1;
  }
  void closeWrite() {
    if (w >= 0) ::close(w);
    w = -1;
  }
};

// A forked process that is SIGKILLed and waited for when the object goes.
struct ForkedParent {
  pid_t pid = -1;
  ~ForkedParent() { kill(); }
  int kill() {
    if (pid <= 0) return 0;
    ::kill(pid, SIGKILL);
    int st = waitStatus(pid);
    pid = -1;
    return st;
  }
};

// The parent-death signal, as the app's daemon child gets it: the test starts
// a parent process, which starts the child with dieWithParentInChild before
// exec, and kills that parent; the child's shell reports the SIGTERM on a pipe.
TEST(ParentDeath, TheChildGetsTheSignalWhenItsParentIsKilled) {
  Pipe report;
  ASSERT_GE(report.r, 0);
  // Everything prepared before the forks: after them only async-signal-safe
  // calls. The shell reports its own pid and its sleep's, so that the test
  // can end them when the signal never comes.
  std::string script =
      "trap 'echo term >&3; kill $! 2>/dev/null; exit 0' TERM; "
      "sleep 1000 3>&- & echo \"ready $$ $!\" >&3; wait";
  char sh[] = "/bin/sh", dashC[] = "-c", devNull[] = "/dev/null";
  char* argv[] = {sh, dashC, script.data(), nullptr};
  char path[] = "PATH=/usr/bin:/bin";
  char* envp[] = {path, nullptr};
  const int reportW = report.w;

  ForkedParent parent;
  parent.pid = ::fork();
  ASSERT_GE(parent.pid, 0);
  if (parent.pid == 0) {
    pid_t me = ::getpid();
    if (::fork() == 0) {
      dieWithParentInChild(SIGTERM, me);
      int null = ::open(devNull, O_RDWR);
      if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 ||
          ::dup2(reportW, 3) < 0) {
        ::_exit(126);
      }
      ::execve(sh, argv, envp);
      ::_exit(127);
    }
    ::close(reportW);
    for (;;) ::pause();
  }
  report.closeWrite();
  std::string ready = readUntil(report.r, "\n");
  int shellPid = 0, sleepPid = 0;
  ASSERT_EQ(std::sscanf(ready.c_str(), "ready %d %d\n", &shellPid, &sleepPid), 2) << ready;
  struct EndLeftovers {
    int a, b;
    ~EndLeftovers() {
      for (int pid : {a, b}) {
        if (processExists(pid)) ::kill(pid, SIGKILL);
      }
    }
  } leftovers{shellPid, sleepPid};
  int st = parent.kill();
  ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
  EXPECT_EQ(readUntil(report.r, "term\n"), "term\n");
}

// The child reports "before", makes the request once the test says go, and
// then reports "after": a child whose parent has already ended is killed by
// the request itself, one whose parent lives goes on.
TEST(ParentDeath, AParentThatEndedBeforeTheRequestKillsTheChildAtOnce) {
  for (bool parentEndsFirst : {false, true}) {
    SCOPED_TRACE(parentEndsFirst ? "parent gone" : "parent alive");
    Pipe report, go;
    ASSERT_GE(report.r, 0);
    ASSERT_GE(go.r, 0);
    const int reportW = report.w, goR = go.r;
    ForkedParent parent;
    parent.pid = ::fork();
    ASSERT_GE(parent.pid, 0);
    if (parent.pid == 0) {
      pid_t me = ::getpid();
      if (::fork() == 0) {
        char b = 0;
        [[maybe_unused]] auto w1 = ::write(reportW, "before\n", 7);
        if (::read(goR, &b, 1) != 1) ::_exit(3);
        dieWithParentInChild(SIGTERM, me);
        [[maybe_unused]] auto w2 = ::write(reportW, "after\n", 6);
        ::_exit(0);
      }
      // Only the child keeps the pipes open, so their end is the child's.
      ::close(reportW);
      ::close(goR);
      for (;;) ::pause();
    }
    report.closeWrite();
    go.closeRead();
    ASSERT_EQ(readUntil(report.r, "before\n"), "before\n");
    if (parentEndsFirst) parent.kill();
    ASSERT_EQ(::write(go.w, "g", 1), 1);
    // Up to the end of the stream: "after" only if the child lived on.
    EXPECT_EQ(readUntil(report.r, std::string_view("\0", 1)), parentEndsFirst ? "" : "after\n");
  }
}

}  // namespace
}  // namespace tessivar::platform
