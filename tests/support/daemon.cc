#include "tests/support/daemon.h"

#include <signal.h>

namespace tessivar::test {

Daemon::Daemon(DaemonOptions o) : dir_(std::make_unique<TempDir>()) {
  config_ = dir_->path() / "config";
  start(std::move(o));
}

Daemon::Daemon(const fs::path& configDir, DaemonOptions o) : config_(configDir) {
  start(std::move(o));
}

void Daemon::start(DaemonOptions o) {
  port_ = freeLoopbackPort();
  host_ = o.addr;
  std::vector<std::string> argv = {daemonBinary(),
                                   "-addr",
                                   o.addr,
                                   "-port",
                                   std::to_string(port_),
                                   "-config",
                                   config_.string(),
                                   std::string("-watch-lan=") + (o.watchLAN ? "true" : "false")};
  argv.insert(argv.end(), o.extraArgs.begin(), o.extraArgs.end());
  proc_ = std::make_unique<Process>(argv, o.env);
  // Ready when the listener answers, or give up when the process ended.
  auto end = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < end) {
    if (!proc_->running()) return;
    if (waitForPort(host_ == "localhost" ? "127.0.0.1" : host_, port_, 50ms)) {
      ready_ = true;
      return;
    }
  }
}

Daemon::~Daemon() {
  if (proc_ && proc_->running()) {
    proc_->signal(SIGTERM);
    if (!proc_->wait(10s)) proc_->signal(SIGKILL);
  }
}

std::optional<int> Daemon::stop(std::chrono::milliseconds timeout) {
  proc_->signal(SIGTERM);
  return proc_->wait(timeout);
}

}  // namespace tessivar::test
