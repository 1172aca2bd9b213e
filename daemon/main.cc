// tessivard: start-up, administrative commands, serving and shutdown.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "daemon/startup/bind_address.h"
#include "platform/user_dirs.h"
#include "daemon/startup/daemon_flags.h"
#include "daemon/startup/daemon_state.h"
#include "base/duration_text.h"
#include "daemon/http/healthz.h"
#include "daemon/http/http_server.h"
#include "daemon/startup/lan_address.h"
#include "base/log.h"
#include "base/make_dirs.h"
#include "daemon/dnssd/advertiser.h"
#include "daemon/pairing/pairing_routes.h"
#include "daemon/channel/rpc_channel.h"
#include "daemon/startup/signals.h"
#include "daemon/startup/startup_events.h"
#include "daemon/startup/version.h"
#include "daemon/lan/watch.h"
#include "protocol/rfc3339.h"

using namespace tessivar;

namespace {

constexpr auto kPairingLifetime = std::chrono::minutes(10);

// -list-peers: "id\tcreatedAt(UTC, whole seconds)\tname\n" per peer, oldest first.
int listPeers(const peerStore& peers) {
  std::string out;
  for (const auto& p : peers.list()) {
    out +=
        p.ID + "\t" + protocol::formatRFC3339(protocol::inUTC(p.CreatedAt)) + "\t" + p.Name + "\n";
  }
  fwrite(out.data(), 1, out.size(), stdout);
  fflush(stdout);
  return 0;
}

int revokePeer(peerStore& peers, const std::string& id) {
  if (!peers.get(id)) log::fatal("no such peer: " + id);
  if (auto st = peers.remove(id); !st) log::fatal("revoke: " + st.error().message);
  log::line("revoked peer " + id);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // 1. Flags.
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parseDaemonFlags(args, std::cerr, defaultConfigDir());
  if (auto* code = std::get_if<int>(&parsed)) return *code;
  const daemonOptions opt = std::get<daemonOptions>(parsed);

  // 2. The logger's prefix is fixed (local date, time, microseconds).
  blockShutdownSignals();

  // 3. Bind address and the all-interfaces guard.
  auto bind = resolveBindAddress(opt.addr, [] { return localIPv4(); });
  if (bind.fellBackToLoopback) {
    log::line("no private IPv4 found for -addr lan; falling back to loopback");
  }
  if (auto st = checkAllInterfacesGuard(bind.address, opt.unsafeAllInterfaces); !st) {
    log::fatal(st.error().message);
  }
  const int port = static_cast<int>(opt.port);

  // 4.
  log::line("tessivard starting · binding " + bind.address + ":" + std::to_string(port));

  // 5–7. Configuration directory, server key, peer store.
  if (auto st = makeDirs(opt.config, 0700); !st) log::fatal("config dir: " + st.error().message);
  auto keys = loadOrCreateServerKeys(opt.config + "/server.key");
  if (!keys) log::fatal("server key: " + keys.error().message);
  auto peers = loadPeerStore(opt.config + "/peers.json");
  if (!peers) log::fatal("peer store: " + peers.error().message);

  // 8. Administrative commands.
  if (opt.listPeers) return listPeers(**peers);
  if (!opt.revokePeer.empty()) return revokePeer(**peers, opt.revokePeer);

  // 9. Event store.
  auto events = eventStore::open(opt.config + "/events.sqlite");
  if (!events) log::fatal("event store: " + events.error().message);

  // 10. The state.
  daemonState state;
  state.keys = std::make_unique<serverKeys>(std::move(*keys));
  state.peers = std::move(*peers);
  state.pairing = std::make_unique<pairingManager>(opt.pairing);
  state.pairingCodeFile =
      opt.pairingCodeFile.empty() ? opt.config + "/pairing-code.json" : opt.pairingCodeFile;
  state.pairingAttempts = std::make_unique<attemptLimiter>(8, std::chrono::minutes(10));
  state.pairingGlobal = std::make_unique<attemptLimiter>(50, std::chrono::minutes(10));
  state.allowRepairing = opt.allowRepairing;
  state.replay = std::make_unique<replayCache>(std::chrono::minutes(10), 4096);
  state.keyCache = std::make_unique<sharedKeyCache>();
  state.rpcAttempts = std::make_unique<attemptLimiter>(20, std::chrono::minutes(1));
  state.expensiveRPC = std::make_unique<rpcSemaphore>(2);
  state.allowPublicTargets = opt.allowPublicTargets;
  state.allowLoopbackScan = opt.allowLoopbackScan;
  state.allowCapture = opt.allowCapture;
  state.allowPublicTrace = opt.allowPublicTrace;
  state.events = std::move(*events);
  state.startedSteady = std::chrono::steady_clock::now();
  state.startedAt = protocol::nowLocal();

  // 11–12.
  recordCompanionStarted(state);
  log::line("server fingerprint " + state.keys->fingerprint() + " · paired peers " +
            std::to_string(state.peers->count()));

  // 13. The first pairing code.
  if (opt.pairing) issueStartupPairingCode(state);

  // 14. The run context ends at SIGINT or SIGTERM.
  CancelSource run;
  watchShutdownSignals(run);

  // 15–16. Listener and routes.
  std::vector<httpRoute> routes = {healthzRoute(), pairingChallengeRoute(state),
                                   pairingCompleteRoute(state), rpcRoute(state)};
  httpServer server(std::move(routes), httpServerOptions{});
  if (auto st = server.listen(bind.address, port); !st) log::fatal("listen: " + st.error().message);

  // 17. DNS-SD.
  std::unique_ptr<mdnsAdvertiser> advertiser;
  if (isLoopbackBind(bind.address)) {
    log::line("bonjour disabled: loopback-only bind");
  } else {
    auto adv = startMDNS(run.token(), port, mdnsTXT(opt.pairing, state.keys->fingerprint()),
                         hostLabel(), localIPv4());
    if (!adv) {
      log::line("bonjour disabled: " + adv.error().message);
    } else {
      advertiser = std::move(*adv);
      log::line("bonjour advertising _tessivar._tcp on TCP port " + std::to_string(port));
    }
  }

  // 18. Serve.
  server.start();

  // 19. LAN watcher.
  lanWatcher watcher;
  if (opt.watchLAN) {
    eventStore* store = state.events.get();
    watcher = startLANWatcher(run.token(), opt.watchInterval, {},
                              [store](const std::string& kind, const std::string& severity,
                                      const std::string& summary, const protocol::Json& payload) {
                                recordEvent(store, CancelToken(), kind, severity, summary, payload);
                              });
    log::line("lan watcher enabled · interval " + formatGoDuration(opt.watchInterval));
  }

  // 20. Wait for the signal, then shut down.
  run.token().waitFor(std::chrono::hours(24 * 365 * 100));
  log::line("tessivard shutting down");
  server.shutdown(std::chrono::seconds(5));
  advertiser.reset();
  watcher.join();
  (void)state.events->close();
  // Requests still running are cut off here.
  fflush(stdout);
  _exit(0);
}
