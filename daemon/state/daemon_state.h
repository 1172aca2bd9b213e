// The daemon's one state object, shared by reference with every request
// handler and background task until the process exits. makeDaemonState is the
// only way to build one; start-up and every test that needs a state use it.
// Every member exists for the state's whole life, so no check is ever skipped
// for want of one. Each mutable member locks itself; no code holds two of
// their locks at once, and none is held while an RPC method runs. The policy
// flags and the start times never change.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/attempt_limiter.h"
#include "base/cancel.h"
#include "base/result.h"
#include "daemon/capture/capture.h"
#include "daemon/channel/key_cache.h"
#include "daemon/channel/replay_cache.h"
#include "daemon/channel/server_keys.h"
#include "daemon/events/events.h"
#include "daemon/pairing/pairing.h"
#include "daemon/pairing/peer_store.h"
#include "daemon/state/rpc_semaphore.h"
#include "protocol/daemon_command_line.h"
#include "protocol/rfc3339.h"
#include "protocol/wire_json.h"

namespace tessivar {

// The limits the state applies.
inline constexpr int kPairingAttemptsPerHost = 8;
inline constexpr int kPairingAttemptsOverall = 50;
inline constexpr std::chrono::minutes kPairingAttemptWindow{10};
inline constexpr std::chrono::minutes kReplayWindow{10};
inline constexpr int kReplayCacheEntries = 4096;
inline constexpr int kRPCCallsPerPeerAndMethod = 20;
inline constexpr std::chrono::minutes kRPCCallWindow{1};
inline constexpr int kExpensiveRPCSlots = 2;

// What start-up loads before it can serve the administrative commands: the
// server key and the paired peers.
struct DaemonIdentity {
  ServerKeys keys;
  std::unique_ptr<PeerStore> peers;
};

// Creates the configuration folder (mode 0700) and loads or creates
// server.key, then loads peers.json. Errors name the step: "config dir: ...",
// "server key: ...", "peer store: ...".
Result<DaemonIdentity> loadDaemonIdentity(const protocol::DaemonOptions& options);

class DaemonState {
 public:
  DaemonState(const DaemonState&) = delete;
  DaemonState& operator=(const DaemonState&) = delete;
  ~DaemonState();

 private:
  // Owned here; the public references below point at them.
  std::unique_ptr<PeerStore> ownedPeers_;
  std::unique_ptr<EventStore> ownedEvents_;
  std::unique_ptr<CaptureBackend> ownedCapture_;

 public:
  const ServerKeys keys;
  PeerStore& peers;
  SharedKeyCache keyCache;
  PairingManager pairing;
  const std::string pairingCodeFile;
  AttemptLimiter pairingAttempts;  // per remote host
  AttemptLimiter pairingGlobal;    // across all hosts, key "global"
  const bool allowRepairing;
  ReplayCache replay;
  AttemptLimiter rpcAttempts;  // per peer and method
  RPCSemaphore expensiveRPC;
  const bool allowPublicTargets;
  const bool allowLoopbackScan;
  const bool allowCapture;
  const bool allowPublicTrace;
  CaptureBackend& capture;  // the one main picked (tests: a scripted one)
  EventStore& events;
  const protocol::WallTime startedAt;
  const std::chrono::steady_clock::time_point startedSteady;

  // The one way to record an event: source "tessivard", visible to `peerID`
  // only, or to every phone when it is empty. A failure is logged as
  // "event store: %v" and never reaches the caller.
  void recordEventForPeer(const CancelToken& token, std::string_view peerID, std::string_view kind,
                          std::string_view severity, std::string_view summary,
                          const std::optional<protocol::JSON>& payload = std::nullopt);
  // The same for a global event (start-up, the LAN watcher).
  void recordEvent(const CancelToken& token, std::string_view kind, std::string_view severity,
                   std::string_view summary,
                   const std::optional<protocol::JSON>& payload = std::nullopt);

 private:
  DaemonState(const protocol::DaemonOptions& options, DaemonIdentity identity,
              std::unique_ptr<EventStore> events, std::unique_ptr<CaptureBackend> capture);
  friend Result<std::unique_ptr<DaemonState>> makeDaemonState(const protocol::DaemonOptions&,
                                                              DaemonIdentity,
                                                              std::unique_ptr<CaptureBackend>);
};

// Opens the event store (events.sqlite in the configuration folder; error
// "event store: ...") and builds the state with every member: the pairing
// manager (on when -pairing), the pairing-code file (-pairing-code-file, else
// pairing-code.json in the configuration folder), 8 pairing attempts per host
// and 50 overall per 10 minutes, the replay cache (10 minutes, 4096 entries),
// the key cache, 20 calls per peer and method per minute, the two expensive
// slots, the policy flags, the capture backend (error "capture: no backend"
// when null) and the start time.
Result<std::unique_ptr<DaemonState>> makeDaemonState(const protocol::DaemonOptions& options,
                                                     DaemonIdentity identity,
                                                     std::unique_ptr<CaptureBackend> capture);

}  // namespace tessivar
