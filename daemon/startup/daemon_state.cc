#include "daemon/startup/daemon_state.h"

#include "base/make_dirs.h"

namespace tessivar {

Result<daemonIdentity> loadDaemonIdentity(const daemonOptions& options) {
  if (auto st = makeDirs(options.config, 0700); !st) return st.error().wrap("config dir");
  auto keys = loadOrCreateServerKeys(options.config + "/server.key");
  if (!keys) return keys.error().wrap("server key");
  auto peers = loadPeerStore(options.config + "/peers.json");
  if (!peers) return peers.error().wrap("peer store");
  return daemonIdentity{std::move(*keys), std::move(*peers)};
}

daemonState::daemonState(const daemonOptions& options, daemonIdentity identity,
                         std::unique_ptr<eventStore> events)
    : ownedPeers_(std::move(identity.peers)),
      ownedEvents_(std::move(events)),
      keys(std::move(identity.keys)),
      peers(*ownedPeers_),
      pairing(options.pairing),
      pairingCodeFile(options.pairingCodeFile.empty() ? options.config + "/pairing-code.json"
                                                      : options.pairingCodeFile),
      pairingAttempts(kPairingAttemptsPerHost, kPairingAttemptWindow),
      pairingGlobal(kPairingAttemptsOverall, kPairingAttemptWindow),
      allowRepairing(options.allowRepairing),
      replay(kReplayWindow, kReplayCacheEntries),
      rpcAttempts(kRPCCallsPerPeerAndMethod, kRPCCallWindow),
      expensiveRPC(kExpensiveRPCSlots),
      allowPublicTargets(options.allowPublicTargets),
      allowLoopbackScan(options.allowLoopbackScan),
      allowCapture(options.allowCapture),
      allowPublicTrace(options.allowPublicTrace),
      events(*ownedEvents_),
      startedAt(protocol::nowLocal()),
      startedSteady(std::chrono::steady_clock::now()) {}

daemonState::~daemonState() = default;

void daemonState::recordEventForPeer(const CancelToken& token, std::string_view peerID,
                                     std::string_view kind, std::string_view severity,
                                     std::string_view summary,
                                     const std::optional<protocol::Json>& payload) {
  tessivar::recordEventForPeer(events, token, peerID, kind, severity, summary, payload);
}

void daemonState::recordEvent(const CancelToken& token, std::string_view kind,
                              std::string_view severity, std::string_view summary,
                              const std::optional<protocol::Json>& payload) {
  tessivar::recordEventForPeer(events, token, {}, kind, severity, summary, payload);
}

Result<std::unique_ptr<daemonState>> makeDaemonState(const daemonOptions& options,
                                                     daemonIdentity identity) {
  if (!identity.peers) return Error("peer store: not loaded");
  auto events = eventStore::open(options.config + "/events.sqlite");
  if (!events) return events.error().wrap("event store");
  return std::unique_ptr<daemonState>(
      new daemonState(options, std::move(identity), std::move(*events)));
}

}  // namespace tessivar
