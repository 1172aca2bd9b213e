#include "tests/support/peer_client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "protocol/base64.h"
#include "protocol/crypto.h"
#include "protocol/routes.h"

namespace tessivar::test {

std::string pairingCodeOf(const Daemon& d) {
  auto json = protocol::parseJSON(readFile(d.config() / "pairing-code.json"));
  if (!json) return {};
  std::string code;
  (void)protocol::readField(*json, "pairingCode", code);
  return code;
}

int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Phone::Phone(const Daemon& d, const std::string& name)
    : daemon_(d), name_(name), state_(dir_.path().string()) {}

Result<client::PairOutcome> Phone::pair(const std::string& code) {
  client::PairTarget t;
  t.host = daemon_.host();
  t.port = daemon_.port();
  std::string use = code;
  if (use.empty()) {
    // As the tray app does: a challenge makes sure a code is in force, then the file shows it.
    HTTPRequest("127.0.0.1", daemon_.port(), "POST", std::string(protocol::kPairingChallengePath));
    use = pairingCodeOf(daemon_);
  }
  auto out = client::pairWithDaemon(state_, t, use, name_);
  if (!out) return out;
  peerID_ = out->daemon.peerID;
  auto priv = state_.loadOrCreateKey();
  auto serverPub = protocol::base64Decode(out->daemon.serverPublicKey);
  key_ = protocol::deriveChannelKey(*priv, *serverPub).value();
  auto rpc = client::RPCClient::open(state_);
  if (rpc) rpc_ = std::move(*rpc);
  return out;
}

std::string Phone::publicKeyB64() {
  auto priv = state_.loadOrCreateKey().value();
  return protocol::base64Encode(protocol::x25519PublicKey(priv).value());
}

Result<client::RPCOutcome> Phone::call(const std::string& method,
                                       const std::optional<std::string>& params) {
  if (!rpc_) return Error("not paired");
  return rpc_->call(method, params);
}

protocol::JSON Phone::ok(const std::string& method, const std::optional<std::string>& params) {
  auto r = call(method, params);
  EXPECT_TRUE(r.ok()) << method << ": " << (r ? "" : r.error().message);
  if (!r) return {};
  EXPECT_TRUE(r->ok) << method << ": " << r->error;
  return r->result;
}

std::string Phone::rpcError(const std::string& method, const std::optional<std::string>& params) {
  auto r = call(method, params);
  EXPECT_TRUE(r.ok()) << method << ": " << (r ? "" : r.error().message);
  if (!r) return "<transport error: " + r.error().message + ">";
  EXPECT_FALSE(r->ok) << method << " unexpectedly succeeded";
  return r->error;
}

protocol::EncryptedEnvelope Phone::seal(const std::string& plaintext, int64_t tsMillis) const {
  return protocol::sealEnvelope(peerID_, key_, protocol::kRPCPath, tsMillis,
                                protocol::asBytes(plaintext))
      .value();
}

HttpReply Phone::post(const protocol::EncryptedEnvelope& env) const {
  return postRaw(protocol::renderJSON(env.toJSON()).value());
}

HttpReply Phone::postRaw(const std::string& body) const {
  return HTTPRequest("127.0.0.1", daemon_.port(), "POST", std::string(protocol::kRPCPath), body,
                     {{"Content-Type", "application/json"}});
}

protocol::RPCResponse Phone::open(const HttpReply& reply) const {
  auto env = protocol::decodeEncryptedEnvelope(reply.body);
  EXPECT_TRUE(env.ok()) << reply.body;
  if (!env) return {};
  EXPECT_EQ(env->peerID, peerID_);
  auto opened = protocol::openEnvelope(key_, *env, protocol::kRPCPath);
  EXPECT_TRUE(opened.ok());
  if (!opened) return {};
  auto res =
      protocol::decodeRPCResponse(std::string(opened->plaintext.begin(), opened->plaintext.end()));
  EXPECT_TRUE(res.ok());
  return res ? *res : protocol::RPCResponse{};
}

}  // namespace tessivar::test
