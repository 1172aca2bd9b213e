// A real tessivard process for end-to-end tests: its own temp config dir and
// port, started and waited for until its listener answers. It runs on the
// host's loopback, or inside a network namespace when one is named.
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
  // The namespace (by name) to run in; readiness is then checked from inside it.
  std::string netns;
  // Words put before the daemon's own argv, e.g. a wrapper that sets a host name.
  std::vector<std::string> launcher;
  // The daemon program; empty for the ordinary build under test.
  std::string binary;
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
  // The address it binds: `addr`, or for "lan" the address it resolved.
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
