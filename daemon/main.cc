// tessivard: start-up, administrative commands, serving and shutdown, as the
// named steps below. Every start-up failure is fatal: one log line, status 1.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/duration_text.h"
#include "base/log.h"
#include "daemon/capture/capture.h"
#include "daemon/dnssd/advertiser.h"
#include "daemon/http/healthz.h"
#include "daemon/http/http_server.h"
#include "daemon/lan/watch.h"
#include "daemon/pairing/pairing_host.h"
#include "daemon/routes/pairing_routes.h"
#include "daemon/routes/rpc_route.h"
#include "daemon/startup/bind_address.h"
#include "daemon/startup/config_dir.h"
#include "daemon/startup/signals.h"
#include "daemon/startup/startup_events.h"
#include "daemon/state/daemon_state.h"
#include "platform/lan_address.h"
#include "protocol/daemon_command_line.h"
#include "protocol/rfc3339.h"
#if TESSIVARD_CAPTURE_BUILD
#include "daemon/capture/pcap_backend.h"
#endif

using namespace tessivar;

namespace {

// -list-peers: "id\tcreatedAt(UTC, whole seconds)\tname\n" per peer, oldest first.
int listPeers(const PeerStore& peers) {
  std::string out;
  for (const auto& p : peers.list()) {
    out +=
        p.id + "\t" + protocol::formatRFC3339(protocol::inUTC(p.createdAt)) + "\t" + p.name + "\n";
  }
  fwrite(out.data(), 1, out.size(), stdout);
  fflush(stdout);
  return 0;
}

int revokePeer(PeerStore& peers, const std::string& id) {
  if (!peers.get(id)) log::fatal("no such peer: " + id);
  if (auto st = peers.remove(id); !st) log::fatal("revoke: " + st.error().message);
  log::line("revoked peer " + id);
  return 0;
}

// -addr resolved (`lan` through localIPv4, else loopback) and the
// all-interfaces guard applied.
std::string resolveBind(const protocol::DaemonOptions& opt) {
  auto bind = resolveBindAddress(opt.addr, [] { return platform::localIPv4(); });
  if (bind.fellBackToLoopback) {
    log::line("no private IPv4 found for -addr lan; falling back to loopback");
  }
  if (auto st = checkAllInterfacesGuard(bind.address, opt.unsafeAllInterfaces); !st) {
    log::fatal(st.error().message);
  }
  return bind.address;
}

// The started event, the fingerprint line and the first pairing code.
void announceStart(DaemonState& state, const protocol::DaemonOptions& opt) {
  recordCompanionStarted(state);
  log::line("server fingerprint " + state.keys.fingerprint() + " · paired peers " +
            std::to_string(state.peers.count()));
  if (opt.pairing) issueStartupPairingCode(state);
}

// The listener with the four routes; not yet serving. The pairing routes
// and the RPC methods that do more than compute run on `workers`.
std::unique_ptr<HTTPServer> listenForRequests(DaemonState& state, WorkerPool& workers,
                                              const std::string& address, int port) {
  std::vector<HTTPRoute> routes = {healthzRoute(), pairingChallengeRoute(state),
                                   pairingCompleteRoute(state), rpcRoute(state, workers)};
  auto server = std::make_unique<HTTPServer>(std::move(routes), workers, HTTPServerOptions{});
  if (auto st = server->listen(address, port); !st) log::fatal("listen: " + st.error().message);
  return server;
}

// DNS-SD, unless the bind is loopback-only; a failure is logged and the
// daemon runs on.
std::unique_ptr<MDNSAdvertiser> advertise(const CancelToken& run, const DaemonState& state,
                                          const protocol::DaemonOptions& opt,
                                          const std::string& address, int port) {
  if (isLoopbackBind(address)) {
    log::line("bonjour disabled: loopback-only bind");
    return nullptr;
  }
  auto adv = startMDNS(run, port, mdnsTXT(opt.pairing, state.keys.fingerprint()), hostLabel(),
                       platform::localIPv4());
  if (!adv) {
    log::line("bonjour disabled: " + adv.error().message);
    return nullptr;
  }
  log::line("bonjour advertising _tessivar._tcp on TCP port " + std::to_string(port));
  return std::move(*adv);
}

LANWatcher watchLAN(const CancelToken& run, DaemonState& state,
                    const protocol::DaemonOptions& opt) {
  if (!opt.watchLAN) return {};
  auto watcher =
      startLANWatcher(run, opt.watchInterval, {},
                      [&state](const std::string& kind, const std::string& severity,
                               const std::string& summary, const protocol::JSON& payload) {
                        state.recordEvent(CancelToken(), kind, severity, summary, payload);
                      });
  log::line("lan watcher enabled · interval " + formatGoDuration(opt.watchInterval));
  return watcher;
}

// The capture build captures through libpcap; the ordinary build says
// capture is unavailable. The two programs are this file built twice.
std::unique_ptr<CaptureBackend> pickCaptureBackend() {
#if TESSIVARD_CAPTURE_BUILD
  return makePCAPCaptureBackend();
#else
  return makeUnavailableCaptureBackend();
#endif
}

// Threads for requests that may block: scans, traces, captures, event
// reads, pairing.
constexpr int kRequestWorkers = 8;

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = protocol::parseDaemonFlags(args, std::cerr, defaultConfigDir());
  if (auto* code = std::get_if<int>(&parsed)) return *code;
  const protocol::DaemonOptions opt = std::get<protocol::DaemonOptions>(parsed);

  // Before any thread starts, so that only the signal watcher sees them.
  blockShutdownSignals();

  const std::string address = resolveBind(opt);
  const int port = static_cast<int>(opt.port);
  log::line("tessivard starting · binding " + address + ":" + std::to_string(port));

  auto identity = loadDaemonIdentity(opt);
  if (!identity) log::fatal(identity.error().message);
  if (opt.listPeers) return listPeers(*identity->peers);
  if (!opt.revokePeer.empty()) return revokePeer(*identity->peers, opt.revokePeer);

  auto made = makeDaemonState(opt, std::move(*identity), pickCaptureBackend());
  if (!made) log::fatal(made.error().message);
  DaemonState& state = **made;
  announceStart(state, opt);

  CancelSource run;  // ends at SIGINT or SIGTERM
  watchShutdownSignals(run);
  WorkerPool workers(kRequestWorkers);
  auto server = listenForRequests(state, workers, address, port);
  auto advertiser = advertise(run.token(), state, opt, address, port);
  server->start();
  LANWatcher watcher = watchLAN(run.token(), state, opt);

  run.token().waitFor(std::chrono::hours(24 * 365 * 100));
  log::line("tessivard shutting down");
  server->shutdown(std::chrono::seconds(5));
  advertiser.reset();
  watcher.join();
  (void)state.events.close();
  // Requests still running are cut off here.
  fflush(stdout);
  _exit(0);
}
