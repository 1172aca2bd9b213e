// The daemon's one state object, built at start-up and shared by reference
// with every request handler and background task. Each mutable member locks
// itself; no code holds two of their locks at once, and none is held while
// an RPC method runs. The policy flags and startedAt are read-only once
// serving begins.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/attempt_limiter.h"
#include "daemon/events/events.h"
#include "daemon/channel/key_cache.h"
#include "daemon/channel/server_keys.h"
#include "daemon/pairing/pairing.h"
#include "daemon/pairing/peer_store.h"
#include "daemon/channel/replay_cache.h"
#include "daemon/rpc/rpc_semaphore.h"
#include "protocol/rfc3339.h"

namespace tessivar {

struct daemonState {
  std::unique_ptr<serverKeys> keys;
  std::unique_ptr<peerStore> peers;
  std::unique_ptr<pairingManager> pairing;
  std::string pairingCodeFile;
  std::unique_ptr<attemptLimiter> pairingAttempts;
  std::unique_ptr<attemptLimiter> pairingGlobal;
  bool allowRepairing = false;
  std::unique_ptr<replayCache> replay;
  std::unique_ptr<sharedKeyCache> keyCache;
  std::unique_ptr<attemptLimiter> rpcAttempts;
  std::unique_ptr<rpcSemaphore> expensiveRPC;
  bool allowPublicTargets = false;
  bool allowLoopbackScan = false;
  bool allowCapture = false;
  bool allowPublicTrace = true;
  std::unique_ptr<eventStore> events;
  protocol::WallTime startedAt;
  std::chrono::steady_clock::time_point startedSteady;
};

}  // namespace tessivar
