#include "platform/linux/processes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/support.h"

namespace tessivar::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ProcessList, RealUidFromTheStatusText) {
  struct Case {
    std::string status;
    std::optional<unsigned> want;
  } cases[] = {
      {"Name:\tbash\nUmask:\t0022\nUid:\t1000\t1000\t1000\t1000\nGid:\t1000\n", 1000},
      {"Uid:\t0\t0\t0\t0\n", 0},
      // The real id is the first field, whatever the effective one is.
      {"Uid:\t1000\t0\t0\t0\n", 1000},
      {"Name:\tx\nUid: 4294967294 0 0 0", 4294967294u},
      {"Name:\tx\nGid:\t5\n", std::nullopt},
      {"Uid:\n", std::nullopt},
      {"Uid:\tabc\t0\n", std::nullopt},
      {"Uid:\t12x\t0\n", std::nullopt},
      {"Uid:\t99999999999\t0\n", std::nullopt},
      {"XUid:\t5\t5\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(procfs::realUidFromStatus(c.status), c.want) << c.status;
}

TEST(ProcessList, ArgumentsFromTheCommandLineBytes) {
  using Args = std::vector<std::string>;
  struct Case {
    std::string cmdline;
    Args want;
  } cases[] = {
      {std::string("/bin/sh\0-c\0echo a b\0", 20), {"/bin/sh", "-c", "echo a b"}},
      {std::string("a\0\0b\0", 5), {"a", "", "b"}},
      {"", {}},  // a kernel thread
      // A process that rewrote its command line without NUL bytes.
      {"daemon: worker", {"daemon: worker"}},
      {std::string("x\0y", 3), {"x", "y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(procfs::argsFromCmdline(c.cmdline), c.want) << c.cmdline;
}

// A /proc tree made for the test: entries that cannot be read are left out,
// an entry without a command line or executable link still counts.
TEST(ProcessList, ReadsATreeAndSkipsWhatIsNotAProcess) {
  test::TempDir proc;
  auto add = [&](const std::string& name, const char* status, std::optional<std::string> cmdline,
                 const char* exe) {
    fs::create_directories(proc / name);
    if (status) test::writeFile(proc / name / "status", status);
    if (cmdline) test::writeFile(proc / name / "cmdline", *cmdline);
    if (exe) fs::create_symlink(exe, proc / name / "exe");
  };
  add("12", "Name:\td\nUid:\t501\t501\t501\t501\n", std::string("/opt/d\0-addr\0lan\0", 17),
      "/opt/d");
  add("34", "Uid:\t0\t0\t0\t0\n", std::nullopt, nullptr);     // another user's: no exe
  add("56", nullptr, std::string("gone\0", 5), "/bin/gone");  // ended while listed
  add("78", "Name:\tnouid\n", std::string("x\0", 2), nullptr);
  add("self", "Uid:\t1\t1\t1\t1\n", std::string("s\0", 2), "/bin/s");
  add("0", "Uid:\t1\t1\t1\t1\n", std::string("z\0", 2), nullptr);
  add("9a", "Uid:\t1\t1\t1\t1\n", std::string("z\0", 2), nullptr);
  test::writeFile(proc / "99", "a file, not a folder");
  // Files that open but fail to read, as those of a process that ends between
  // the open and the read do (the read fails with ESRCH): a directory does too.
  add("90", nullptr, std::string("r\0", 2), nullptr);
  fs::create_directories(proc / "90" / "status");
  add("91", "Uid:\t7\t7\t7\t7\n", std::nullopt, nullptr);
  fs::create_directories(proc / "91" / "cmdline");

  auto list = procfs::listProcessesIn(proc.path());
  std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].pid, 12);
  EXPECT_EQ(list[0].uid, 501u);
  EXPECT_EQ(list[0].args, (std::vector<std::string>{"/opt/d", "-addr", "lan"}));
  EXPECT_EQ(list[0].executable, "/opt/d");
  EXPECT_EQ(list[1].pid, 34);
  EXPECT_EQ(list[1].uid, 0u);
  EXPECT_TRUE(list[1].args.empty());
  EXPECT_EQ(list[1].executable, "");
  EXPECT_EQ(list[2].pid, 91);
  EXPECT_EQ(list[2].uid, 7u);
  EXPECT_TRUE(list[2].args.empty());

  EXPECT_TRUE(procfs::listProcessesIn(proc / "missing").empty());
}

// The system's own list holds a child started with known arguments, with
// this process's user and the shell's executable.
TEST(ProcessList, FindsAChildWithItsArgumentsUserAndExecutable) {
  int in[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  const std::string marker = "tessivar-process-list-" + std::to_string(::getpid());
  std::vector<std::string> args = {"/bin/sh", "-c", "read line || exit 0", marker};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), nullptr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ASSERT_EQ(rc, 0);

  // The shell waits on its standard input until the test ends it; the entry
  // shows the new program once exec is done.
  std::optional<ProcessEntry> found;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!found && std::chrono::steady_clock::now() < deadline) {
    for (auto& e : listProcesses()) {
      if (e.pid == pid && e.args == args) found = e;
    }
    if (!found) std::this_thread::yield();
  }
  bool sawSelf = false;
  for (auto& e : listProcesses()) sawSelf = sawSelf || (e.pid == ::getpid() && e.uid == ::getuid());
  ::close(in[1]);
  int st = 0;
  ::waitpid(pid, &st, 0);

  ASSERT_TRUE(found) << "no entry for pid " << pid << " with its arguments";
  EXPECT_EQ(found->uid, ::getuid());
  EXPECT_EQ(found->executable, fs::canonical("/bin/sh").string());
  EXPECT_TRUE(sawSelf);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

}  // namespace
}  // namespace tessivar::platform
