// A test helper that runs the daemon's own LAN watcher at a short interval
// beside a running daemon, recording into that daemon's history exactly as
// the daemon does (the watcher's snapshot of this namespace's neighbour
// tables, its diff and summary, the event store's insert), so that a test
// sees a neighbour it added reach the history within a second rather than at
// the daemon's next five-minute tick:
//   lan_watch EVENTS.SQLITE INTERVAL
// INTERVAL is a duration ("200ms"). Prints "watching" once the store is open,
// a line "recorded KIND at SECONDS: SUMMARY" for every event once its row is
// committed (SECONDS: the wall clock, to the microsecond), and runs until
// SIGTERM or SIGINT.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "base/cancel.h"
#include "base/duration_text.h"
#include "daemon/events/events.h"
#include "daemon/lan/watch.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lan_watch EVENTS.SQLITE INTERVAL\n");
    return 2;
  }
  auto interval = tessivar::parseGoDuration(argv[2]);
  if (!interval.ok()) {
    std::fprintf(stderr, "lan_watch: %s\n", interval.error().message.c_str());
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  auto store = tessivar::openEventStore(argv[1]);
  if (!store.ok()) {
    std::fprintf(stderr, "lan_watch: event store: %s\n", store.error().message.c_str());
    return 1;
  }
  tessivar::EventStore& events = **store;
  tessivar::CancelSource run;
  std::printf("watching\n");
  std::fflush(stdout);
  auto watcher = tessivar::startLANWatcher(
      run.token(), *interval, {},
      [&events](const std::string& kind, const std::string& severity, const std::string& summary,
                const tessivar::protocol::JSON& payload) {
        tessivar::recordEventForPeer(events, tessivar::CancelToken(), {}, kind, severity, summary,
                                     payload);
        const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        std::printf("recorded %s at %lld.%06lld: %s\n", kind.c_str(),
                    static_cast<long long>(now.count() / 1000000),
                    static_cast<long long>(now.count() % 1000000), summary.c_str());
        std::fflush(stdout);
      });
  int sig = 0;
  sigwait(&set, &sig);
  run.cancel();
  watcher.stop();
  (void)events.close();
  return 0;
}
