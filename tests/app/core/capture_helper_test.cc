// The capture helper's script, its launch and stop commands, run for real by
// /bin/sh with a stand-in capture binary, in folders whose names need quoting.
#include "app/core/capture_helper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tessivar::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(CaptureHelper, ShellQuoting) {
  EXPECT_EQ(shellQuote("plain"), "'plain'");
  EXPECT_EQ(shellQuote(""), "''");
  EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
  EXPECT_EQ(shellQuote("$HOME \"x\" `y` \\z"), "'$HOME \"x\" `y` \\z'");
}

TEST(CaptureHelper, ScriptTextLineByLine) {
  CaptureHelperPaths p{"/opt/t/tessivard-pcap-linux-amd64",
                       "/h/Pellux Orvat/Companion/tessivard",
                       "/h/Pellux Orvat/Companion/tessivard/pairing-code.json",
                       "/h/Pellux Orvat/Companion/capture-helper.pid",
                       "/h/Logs/O'Brien/Pellux Orvat Capture Helper.log",
                       "50051"};
  const std::string want =
      "#!/bin/sh\n"
      "set -u\n"
      "\n"
      "binary='/opt/t/tessivard-pcap-linux-amd64'\n"
      "config_dir='/h/Pellux Orvat/Companion/tessivard'\n"
      "code_file='/h/Pellux Orvat/Companion/tessivard/pairing-code.json'\n"
      "pid_file='/h/Pellux Orvat/Companion/capture-helper.pid'\n"
      "log_file='/h/Logs/O'\\''Brien/Pellux Orvat Capture Helper.log'\n"
      "port='50051'\n"
      "\n"
      "mkdir -p \"$config_dir\" \"$(dirname \"$log_file\")\" \"$(dirname \"$pid_file\")\"\n"
      "touch \"$code_file\" \"$log_file\"\n"
      "chmod 600 \"$code_file\"\n"
      "\n"
      "echo \"$(date '+%Y-%m-%d %H:%M:%S') starting packet capture helper\" >> \"$log_file\"\n"
      "echo \"binary: $binary\" >> \"$log_file\"\n"
      "echo \"config: $config_dir\" >> \"$log_file\"\n"
      "\n"
      "child=\"\"\n"
      "cleanup() {\n"
      "  if [ -n \"$child\" ]; then\n"
      "    kill \"$child\" 2>/dev/null || true\n"
      "  fi\n"
      "  rm -f \"$pid_file\"\n"
      "}\n"
      "trap cleanup TERM INT\n"
      "\n"
      "\"$binary\" -allow-capture -addr lan -port \"$port\" -config \"$config_dir\" "
      "-pairing-code-file \"$code_file\" >> \"$log_file\" 2>&1 &\n"
      "child=$!\n"
      "echo \"$child\" > \"$pid_file\"\n"
      "wait \"$child\"\n"
      "status=$?\n"
      "echo \"$(date '+%Y-%m-%d %H:%M:%S') packet capture helper exited with status $status\" >> "
      "\"$log_file\"\n"
      "rm -f \"$pid_file\"\n"
      "exit \"$status\"";
  EXPECT_EQ(captureHelperScript(p), want);
}

TEST(CaptureHelper, StopScriptText) {
  EXPECT_EQ(captureHelperStopScript(std::nullopt, "/a/it's.pid"), "rm -f '/a/it'\\''s.pid'");
  EXPECT_EQ(captureHelperStopScript(1234, "/p"),
            "if kill -0 1234 2>/dev/null; then\n"
            "  kill 1234 2>/dev/null || true\n"
            "  i=0\n"
            "  while kill -0 1234 2>/dev/null && [ \"$i\" -lt 50 ]; do\n"
            "    i=$((i + 1))\n"
            "    sleep 0.1\n"
            "  done\n"
            "  if kill -0 1234 2>/dev/null; then\n"
            "    kill -KILL 1234 2>/dev/null || true\n"
            "  fi\n"
            "fi\n"
            "rm -f '/p'");
}

TEST(CaptureHelper, AdminShellFailureTexts) {
  EXPECT_EQ(adminShellFailureText("  Request dismissed\n"), "Request dismissed");
  EXPECT_EQ(adminShellFailureText(""), "The administrator request was cancelled or failed.");
  EXPECT_EQ(adminShellFailureText(" \n\t"), "The administrator request was cancelled or failed.");
  EXPECT_EQ(adminShellFailureText("bad \xC3("),
            "The administrator request was cancelled or failed.");
  EXPECT_EQ(adminShellFailureText("caf\xC3\xA9 refus\xC3\xA9"), "caf\xC3\xA9 refus\xC3\xA9");
}

// A folder whose path holds spaces, a single quote, a double quote and a backslash.
class ScriptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/capture-helper-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    base = root / "O'Neil \"x\" \\ dir";
    fs::create_directories(base);
  }
  void TearDown() override { fs::remove_all(root); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void write(const fs::path& p, const std::string& text, fs::perms mode) {
    std::ofstream(p) << text;
    fs::permissions(p, mode);
  }
  static int sh(const std::string& command) {
    const pid_t child = fork();
    if (child == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static bool waitFor(const std::function<bool()>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  CaptureHelperPaths paths(const fs::path& binary) {
    return {binary,
            base / "Companion/tessivard",
            base / "Companion/tessivard/pairing-code.json",
            base / "Companion/capture-helper.pid",
            base / "Logs/Pellux Orvat Capture Helper.log",
            "50051"};
  }

  fs::path root;
  fs::path base;
};

std::optional<int> pidIn(const fs::path& file) {
  std::ifstream in(file);
  int pid = 0;
  if (in >> pid && pid > 0) return pid;
  return std::nullopt;
}

TEST_F(ScriptRun, LaunchRecordsThePidAndLogsAndTheStopScriptEndsIt) {
  // The stand-in capture build prints its arguments and waits to be stopped.
  const fs::path binary = base / "capture build";
  write(binary, "#!/bin/sh\necho \"args: $*\"\necho to-stderr >&2\nexec sleep 600\n",
        fs::perms::owner_all);
  const auto p = paths(binary);
  const fs::path script = base / "run-capture-helper.sh";
  write(script, captureHelperScript(p), fs::perms::owner_all);

  EXPECT_EQ(sh(captureHelperLaunchCommand(script)), 0);  // returns at once
  ASSERT_TRUE(waitFor([&] { return pidIn(p.pidFile).has_value(); }));
  const int pid = *pidIn(p.pidFile);
  EXPECT_EQ(kill(pid, 0), 0);
  EXPECT_EQ(fs::status(p.pairingCodeFile).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(waitFor([&] { return read(p.logFile).find("to-stderr") != std::string::npos; }));
  const std::string log = read(p.logFile);
  EXPECT_NE(log.find(" starting packet capture helper\nbinary: " + binary.string() +
                     "\nconfig: " + p.configDir.string() + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("args: -allow-capture -addr lan -port 50051 -config " + p.configDir.string() +
                     " -pairing-code-file " + p.pairingCodeFile.string()),
            std::string::npos)
      << log;

  EXPECT_EQ(sh(captureHelperStopScript(pid, p.pidFile)), 0);
  EXPECT_NE(kill(pid, 0), 0);
  ASSERT_TRUE(waitFor([&] { return !fs::exists(p.pidFile); }));
  ASSERT_TRUE(waitFor([&] {
    return read(p.logFile).find("packet capture helper exited with status 143") !=
           std::string::npos;
  })) << read(p.logFile);
}

TEST_F(ScriptRun, StopScriptKillsAProcessThatIgnoresTermination) {
  const fs::path pidFile = base / "capture-helper.pid";
  const pid_t stubborn = fork();
  if (stubborn == 0) {
    signal(SIGTERM, SIG_IGN);
    execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Ready once it runs sleep with the termination signal ignored.
  ASSERT_TRUE(waitFor(
      [stubborn] { return read("/proc/" + std::to_string(stubborn) + "/comm") == "sleep\n"; }));
  write(pidFile, std::to_string(stubborn) + "\n", fs::perms::owner_read | fs::perms::owner_write);
  // Reap it from another thread as soon as it dies, so kill -0 stops finding it.
  std::thread reaper([stubborn] {
    int status = 0;
    waitpid(stubborn, &status, 0);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sh(captureHelperStopScript(stubborn, pidFile)), 0);
  reaper.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4s) << "killed before its grace";
  EXPECT_FALSE(fs::exists(pidFile));
}

}  // namespace
}  // namespace tessivar::app
