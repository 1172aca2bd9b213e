// Shared helpers for tests: temp dirs, free loopback ports, child processes
// with captured output and readiness waits, a blocking HTTP client, shell
// commands and network namespaces.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/build_paths.h"

namespace tessivar::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh directory under TMPDIR, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

std::string readFile(const fs::path& p);
void writeFile(const fs::path& p, const std::string& content, int mode = 0600);
int fileMode(const fs::path& p);

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();
// True once something accepts TCP connections at host:port (polls until `timeout`).
bool waitForPort(const std::string& host, int port, std::chrono::milliseconds timeout = 10s);

// A child process whose standard output and error go to files.
class Process {
 public:
  Process(std::vector<std::string> argv, std::map<std::string, std::string> extraEnv = {});
  ~Process();  // kills (SIGKILL) if still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  std::string out() const;
  std::string err() const;
  // Polls the captured standard error until it contains `text`.
  bool waitForErr(const std::string& text, std::chrono::milliseconds timeout = 10s) const;
  bool waitForOut(const std::string& text, std::chrono::milliseconds timeout = 10s) const;
  void signal(int sig) const;
  // Waits for the exit; the status (or 128+signal), or nullopt at the timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout = 10s);
  bool running();

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a program to completion (argv[0] looked up on PATH).
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};
RunResult run(std::vector<std::string> argv, std::map<std::string, std::string> extraEnv = {},
              const std::string& stdinText = {});
// Runs `sh -c script`.
RunResult sh(const std::string& script);

// Blocking HTTP/1.1 on one connection.
struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string raw;  // everything read, status line included
};
HttpReply HTTPRequest(const std::string& host, int port, const std::string& method,
                      const std::string& target, const std::string& body = {},
                      std::map<std::string, std::string> headers = {});

// Runs `body` in a forked child (where it may change namespaces, mounts or
// the host name without touching this process) and returns what it
// reported; an exception is reported as its text, an abnormal end is noted.
std::string reportFromChild(const std::function<std::string()>& body);

bool isRoot();
// A name unique to this process and call, for namespaces and veths (at most 15 bytes with
// suffixes).
std::string uniqueName(const std::string& prefix);

// The lines of `text`, without their line ends.
std::vector<std::string> splitLines(const std::string& text);

}  // namespace tessivar::test
