// A phone for end-to-end tests: pairs with a test daemon through the client
// library, makes encrypted calls, and can also build raw envelopes to test
// the channel's refusals.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "client/client_state.h"
#include "client/pair.h"
#include "client/rpc_client.h"
#include "protocol/envelope.h"
#include "tests/support/daemon.h"

namespace tessivar::test {

// The pairing code the daemon wrote into its pairing-code file.
std::string pairingCodeOf(const Daemon& d);

class Phone {
 public:
  explicit Phone(const Daemon& d, const std::string& name = "phone");
  std::string stateDir() const { return dir_.path().string(); }

  // Pairs with the code from the daemon's file; the error text on failure.
  Result<client::PairOutcome> pair(const std::string& code = {});
  // This phone's X25519 public key, standard base64.
  std::string publicKeyB64();
  // Encrypted call (pair first).
  Result<client::RPCOutcome> call(const std::string& method,
                                  const std::optional<std::string>& params = std::nullopt);
  // The outcome's result for a call that must succeed (fails the test otherwise).
  protocol::JSON ok(const std::string& method, const std::optional<std::string>& params = {});
  // The error text of a call that must fail at the RPC level.
  std::string rpcError(const std::string& method, const std::optional<std::string>& params = {});

  // Raw channel access for refusal tests.
  const std::string& peerID() const { return peerID_; }
  const protocol::Key32& key() const { return key_; }
  protocol::EncryptedEnvelope seal(const std::string& plaintext, int64_t tsMillis) const;
  HttpReply post(const protocol::EncryptedEnvelope& env) const;
  HttpReply postRaw(const std::string& body) const;
  // Opens a 200 reply's envelope into its RPCResponse.
  protocol::RPCResponse open(const HttpReply& reply) const;

 private:
  const Daemon& daemon_;
  TempDir dir_;
  std::string name_;
  client::ClientState state_;
  std::unique_ptr<client::RPCClient> rpc_;
  std::string peerID_;
  protocol::Key32 key_{};
};

int64_t nowMillis();

}  // namespace tessivar::test
