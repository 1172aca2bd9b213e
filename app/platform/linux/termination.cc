// A self-pipe: the signal handler only writes one byte; a socket notifier on
// the event loop reads it and runs the handler there.
#include "app/platform/termination.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>

namespace tessivar::app::platform {

namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] auto n = write(signalPipe[1], &byte, 1);
}
}  // namespace

void onTerminationSignal(QObject* context, std::function<void()> handler) {
  if (signalPipe[0] >= 0) return;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context, [handler = std::move(handler)] {
    char buf[16];
    while (read(signalPipe[0], buf, sizeof buf) > 0) {
    }
    handler();
  });
  struct sigaction sa = {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

}  // namespace tessivar::app::platform

namespace tessivar::app::platform {

bool requestTermination(int pid) {
  return pid > 0 && kill(pid, SIGTERM) == 0;
}

void forceKill(int pid) {
  if (pid > 0) kill(pid, SIGKILL);
}

}  // namespace tessivar::app::platform
