#include "tests/support/daemon.h"

#include <signal.h>

#include <thread>

#include "tests/support/tcp_services.h"

namespace tessivar::test {

Daemon::Daemon(DaemonOptions o) : dir_(std::make_unique<TempDir>()) {
  config_ = dir_->path() / "config";
  start(std::move(o));
}

Daemon::Daemon(const fs::path& configDir, DaemonOptions o) : config_(configDir) {
  start(std::move(o));
}

namespace {

// The address of the start-up line "tessivard starting · binding HOST:PORT".
std::string boundHost(const std::string& log, int port) {
  const std::string marker = "binding ";
  const std::string suffix = ":" + std::to_string(port) + "\n";
  auto at = log.find(marker);
  if (at == std::string::npos) return {};
  auto end = log.find(suffix, at);
  if (end == std::string::npos) return {};
  return log.substr(at + marker.size(), end - at - marker.size());
}

}  // namespace

void Daemon::start(DaemonOptions o) {
  port_ = freeLoopbackPort();
  host_ = o.addr;
  std::vector<std::string> argv = o.launcher;
  argv.insert(argv.end(), {o.binary.empty() ? daemonBinary() : o.binary, "-addr", o.addr, "-port",
                           std::to_string(port_), "-config", config_.string(),
                           std::string("-watch-lan=") + (o.watchLAN ? "true" : "false")});
  argv.insert(argv.end(), o.extraArgs.begin(), o.extraArgs.end());
  if (!o.netns.empty()) argv.insert(argv.begin(), {"ip", "netns", "exec", o.netns});
  proc_ = std::make_unique<Process>(argv, o.env);
  auto end = std::chrono::steady_clock::now() + 15s;
  // "lan" is resolved by the daemon; it logs the address before listening.
  while (host_ == "lan") {
    if (!proc_->running() || std::chrono::steady_clock::now() >= end) return;
    if (auto h = boundHost(proc_->err(), port_); !h.empty()) {
      host_ = h;
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  const std::string dial = host_ == "localhost" ? "127.0.0.1" : host_;
  // Ready when the listener answers, or give up when the process ended.
  while (std::chrono::steady_clock::now() < end) {
    if (!proc_->running()) return;
    bool up = o.netns.empty() ? waitForPort(dial, port_, 50ms)
                              : waitForPortInNetns(o.netns, dial, port_, 50ms);
    if (up) {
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
