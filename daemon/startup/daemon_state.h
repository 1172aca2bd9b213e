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
#include "daemon/channel/key_cache.h"
#include "daemon/channel/replay_cache.h"
#include "daemon/channel/server_keys.h"
#include "daemon/events/events.h"
#include "daemon/pairing/pairing.h"
#include "daemon/pairing/peer_store.h"
#include "daemon/rpc/rpc_semaphore.h"
#include "daemon/startup/daemon_flags.h"
#include "protocol/result.h"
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
struct daemonIdentity {
  serverKeys keys;
  std::unique_ptr<peerStore> peers;
};

// Creates the configuration folder (mode 0700) and loads or creates
// server.key, then loads peers.json. Errors name the step: "config dir: ...",
// "server key: ...", "peer store: ...".
Result<daemonIdentity> loadDaemonIdentity(const daemonOptions& options);

class daemonState {
 public:
  daemonState(const daemonState&) = delete;
  daemonState& operator=(const daemonState&) = delete;
  ~daemonState();

 private:
  // Owned here; the public references below point at them.
  std::unique_ptr<peerStore> ownedPeers_;
  std::unique_ptr<eventStore> ownedEvents_;

 public:
  const serverKeys keys;
  peerStore& peers;
  sharedKeyCache keyCache;
  pairingManager pairing;
  const std::string pairingCodeFile;
  attemptLimiter pairingAttempts;  // per remote host
  attemptLimiter pairingGlobal;    // across all hosts, key "global"
  const bool allowRepairing;
  replayCache replay;
  attemptLimiter rpcAttempts;  // per peer and method
  rpcSemaphore expensiveRPC;
  const bool allowPublicTargets;
  const bool allowLoopbackScan;
  const bool allowCapture;
  const bool allowPublicTrace;
  eventStore& events;
  const protocol::WallTime startedAt;
  const std::chrono::steady_clock::time_point startedSteady;

  // The one way to record an event: source "tessivard", visible to `peerID`
  // only, or to every phone when it is empty. A failure is logged as
  // "event store: %v" and never reaches the caller.
  void recordEventForPeer(const CancelToken& token, std::string_view peerID, std::string_view kind,
                          std::string_view severity, std::string_view summary,
                          const std::optional<protocol::Json>& payload = std::nullopt);
  // The same for a global event (start-up, the LAN watcher).
  void recordEvent(const CancelToken& token, std::string_view kind, std::string_view severity,
                   std::string_view summary,
                   const std::optional<protocol::Json>& payload = std::nullopt);

 private:
  daemonState(const daemonOptions& options, daemonIdentity identity,
              std::unique_ptr<eventStore> events);
  friend Result<std::unique_ptr<daemonState>> makeDaemonState(const daemonOptions&, daemonIdentity);
};

// Opens the event store (events.sqlite in the configuration folder; error
// "event store: ...") and builds the state with every member: the pairing
// manager (on when -pairing), the pairing-code file (-pairing-code-file, else
// pairing-code.json in the configuration folder), 8 pairing attempts per host
// and 50 overall per 10 minutes, the replay cache (10 minutes, 4096 entries),
// the key cache, 20 calls per peer and method per minute, the two expensive
// slots, the policy flags and the start time.
Result<std::unique_ptr<daemonState>> makeDaemonState(const daemonOptions& options,
                                                     daemonIdentity identity);

}  // namespace tessivar
