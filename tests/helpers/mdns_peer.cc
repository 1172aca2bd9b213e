// A test helper that plays either side of DNS-SD inside a namespace, talking
// to whatever Avahi DBUS_SYSTEM_BUS_ADDRESS names:
//   mdns_peer advertise PORT LABEL IPV4 available|disabled FINGERPRINT [cancel|destroy]
//     prints "advertising INSTANCE HOST a-record|own-host" once the records
//     are established (whether an A record was published for HOST)
//     (or "error: ..." and exits 1), then withdraws them on SIGTERM/SIGINT,
//     by ending the run token (cancel, the default) or by destroying the
//     advertiser (destroy), prints "withdrawn" and exits at the next signal.
//   mdns_peer discover TIMEOUT_MS
//     prints one tab-separated line per instance: instance, host, address,
//     port, then the TXT strings in order.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/cancel.h"
#include "client/discover.h"
#include "daemon/dnssd/advertiser.h"

namespace {

int advertise(char** argv, bool destroy) {
  // Block the stop signals before Avahi starts its thread, so that only
  // sigwait below sees them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  tessivar::CancelSource run;
  auto txt = tessivar::mdnsTXT(std::string(argv[4]) == "available", argv[5]);
  auto adv =
      tessivar::startMDNS(run.token(), std::atoi(argv[1]), txt, argv[2], std::string(argv[3]));
  if (!adv) {
    std::printf("error: %s\n", adv.error().message.c_str());
    return 1;
  }
  std::printf("advertising %s %s %s\n", (*adv)->instanceName().c_str(), (*adv)->hostName().c_str(),
              (*adv)->publishesAddress() ? "a-record" : "own-host");
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  if (destroy) {
    adv->reset();
  } else {
    run.cancel();  // the advertiser's run-token task withdraws the records
  }
  std::printf("withdrawn\n");
  std::fflush(stdout);
  // Stay connected until told again, so a test can see that the withdrawal
  // came from the advertiser and not from this process leaving the bus.
  sigwait(&set, &sig);
  return 0;
}

int discover(char** argv) {
  auto found = tessivar::discoverServices(std::chrono::milliseconds(std::atoi(argv[1])));
  if (!found) {
    std::printf("error: %s\n", found.error().message.c_str());
    return 1;
  }
  for (const auto& s : *found) {
    std::printf("%s\t%s\t%s\t%d", s.instance.c_str(), s.host.c_str(), s.address.c_str(), s.port);
    for (const auto& t : s.txt) std::printf("\t%s", t.c_str());
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "advertise" && (argc == 7 || argc == 8)) {
    return advertise(argv + 1, argc == 8 && std::string(argv[7]) == "destroy");
  }
  if (mode == "discover" && argc == 3) return discover(argv + 1);
  std::fprintf(stderr,
               "usage: mdns_peer advertise PORT LABEL IPV4 available|disabled FINGERPRINT "
               "[cancel|destroy]\n"
               "       mdns_peer discover TIMEOUT_MS\n");
  return 2;
}
