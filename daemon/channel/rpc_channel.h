// The encrypted RPC channel on /v1/rpc: opens the phone's envelope (peer
// lookup, channel key from the cache or derived once, GCM with the
// associated data that binds peer, path and timestamp, the freshness window
// and the replay cache), hands the request to the dispatcher and seals the
// reply with a fresh nonce and the daemon's own timestamp.
#pragma once

#include "daemon/startup/daemon_state.h"
#include "daemon/rpc/dispatch.h"
#include "daemon/http/http_server.h"
#include "protocol/envelope.h"

namespace tessivar {

struct openedRequest {
  protocol::Bytes plaintext;
  protocol::Key32 key{};
  peer sender;
};

// Channel key of a paired peer: cached, or derived and cached.
Result<std::pair<protocol::Key32, peer>> sharedKeyForPeer(daemonState& state,
                                                          const std::string& peerID);

// The checks in order; each failure's text is what the phone sees with 401.
Result<openedRequest> decryptEnvelope(daemonState& state, const protocol::encryptedEnvelope& env,
                                      std::string_view path);

// Seals an rpcResponse for the peer; a failure answers 500 with its text.
httpResponse encryptedRPCResponse(const std::string& peerID, const protocol::Key32& key,
                                  std::string_view path, bool ok, const protocol::Json* result,
                                  const std::string* error);

httpRoute rpcRoute(daemonState& state, const rpcMethodTable& methods = defaultMethodTable());

}  // namespace tessivar
