#include "daemon/state/daemon_state.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/make_dirs.h"
#include "protocol/config_files.h"

namespace tessivar {
namespace {

// `name` in the configuration folder.
std::string inConfig(const protocol::DaemonOptions& options, std::string_view name) {
  return options.config + "/" + std::string(name);
}

}  // namespace

Result<DaemonIdentity> loadDaemonIdentity(const protocol::DaemonOptions& options) {
  if (auto st = makeDirs(options.config, 0700); !st) return st.error().wrap("config dir");
  auto keys = loadOrCreateServerKeys(inConfig(options, protocol::kServerKeyFile));
  if (!keys) return keys.error().wrap("server key");
  auto peers = loadPeerStore(inConfig(options, protocol::kPeersFile));
  if (!peers) return peers.error().wrap("peer store");
  return DaemonIdentity{std::move(*keys), std::move(*peers)};
}

DaemonState::DaemonState(const protocol::DaemonOptions& options, DaemonIdentity identity,
                         std::unique_ptr<EventStore> events,
                         std::unique_ptr<CaptureBackend> capture)
    : ownedPeers_(std::move(identity.peers)),
      ownedEvents_(std::move(events)),
      ownedCapture_(std::move(capture)),
      keys(std::move(identity.keys)),
      peers(*ownedPeers_),
      pairing(options.pairing),
      pairingCodeFile(options.pairingCodeFile.empty()
                          ? inConfig(options, protocol::kPairingCodeFile)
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
      capture(*ownedCapture_),
      events(*ownedEvents_),
      startedAt(protocol::nowLocal()),
      startedSteady(std::chrono::steady_clock::now()) {}

DaemonState::~DaemonState() = default;

void DaemonState::recordEventForPeer(const CancelToken& token, std::string_view peerID,
                                     std::string_view kind, std::string_view severity,
                                     std::string_view summary,
                                     const std::optional<protocol::JSON>& payload) {
  tessivar::recordEventForPeer(events, token, peerID, kind, severity, summary, payload);
}

void DaemonState::recordEvent(const CancelToken& token, std::string_view kind,
                              std::string_view severity, std::string_view summary,
                              const std::optional<protocol::JSON>& payload) {
  tessivar::recordEventForPeer(events, token, {}, kind, severity, summary, payload);
}

Result<std::unique_ptr<DaemonState>> makeDaemonState(const protocol::DaemonOptions& options,
                                                     DaemonIdentity identity,
                                                     std::unique_ptr<CaptureBackend> capture) {
  if (!identity.peers) return Error("peer store: not loaded");
  if (!capture) return Error("capture: no backend");
  // A daemon killed while it replaced peers.json left a full copy of the
  // peer list beside it. Only a serving daemon rewrites the file, so a
  // starting one may clear them (the administrative commands leave them).
  if (int n = removeStaleTempFiles(inConfig(options, protocol::kPeersFile)); n > 0) {
    log::line("peer store: removed " + std::to_string(n) + " stale temporary files");
  }
  auto events = EventStore::open(inConfig(options, protocol::kEventsFile));
  if (!events) return events.error().wrap("event store");
  return std::unique_ptr<DaemonState>(
      new DaemonState(options, std::move(identity), std::move(*events), std::move(capture)));
}

}  // namespace tessivar
