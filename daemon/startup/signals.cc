#include "daemon/startup/signals.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace tessivar {
namespace {
sigset_t shutdownSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void blockShutdownSignals() {
  sigset_t set = shutdownSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A peer that goes away mid-write must not end the process.
  signal(SIGPIPE, SIG_IGN);
}

void watchShutdownSignals(CancelSource& run) {
  std::thread([&run] {
    sigset_t set = shutdownSet();
    int sig = 0;
    sigwait(&set, &sig);
    run.cancel();
    // Further signals stay blocked: a second one has no effect until exit.
  }).detach();
}

}  // namespace tessivar
