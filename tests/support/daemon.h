// A real tessivard process for end-to-end tests: its own temp config dir and
// loopback port, started and waited for until /healthz answers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace tessivar::test {

struct DaemonOptions {
  std::vector<std::string> extraArgs;  // added after the defaults
  bool watchLAN = false;
  std::string addr = "127.0.0.1";
  std::map<std::string, std::string> env;
};

class Daemon {
 public:
  explicit Daemon(DaemonOptions o = {});
  // Reuses an existing config dir (restarts).
  Daemon(const fs::path& configDir, DaemonOptions o);
  ~Daemon();

  // True once /healthz answers.
  bool ready() const { return ready_; }
  int port() const { return port_; }
  const std::string& host() const { return host_; }
  fs::path config() const { return config_; }
  Process& process() { return *proc_; }
  std::string err() const { return proc_->err(); }
  // SIGTERM, then the exit status.
  std::optional<int> stop(std::chrono::milliseconds timeout = 10s);

 private:
  void start(DaemonOptions o);
  std::unique_ptr<TempDir> dir_;
  fs::path config_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
  std::unique_ptr<Process> proc_;
  bool ready_ = false;
};

}  // namespace tessivar::test
