// The /v1/rpc route as the server calls it, with a paired phone. The first
// byte picks what the rest is:
//   even: the request body as sent (envelope reader, peer lookup, opening);
//   odd:  the plaintext, sealed by the phone with a fresh timestamp and nonce,
//         so that the request record, dispatch and each method's parameter
//         decoder are reached.
// Every reply must be 200 with an envelope the phone can open and read, or
// an error in JSON; a sealed request must never be refused as not genuine.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "daemon/routes/rpc_route.h"
#include "fuzz/support/fuzz_support.h"
#include "protocol/envelope.h"
#include "protocol/rfc3339.h"

using namespace tessivar;

namespace {

// A reply the phone can read: opened with the channel key, one RPC reply record.
void checkReply(const HTTPResponse& res, bool sealed) {
  auto& d = fuzz::fuzzDaemon();
  if (res.status != 200) {
    fuzz::check(res.status == 400 || res.status == 401 || res.status == 405,
                "refusals are 400, 401 or 405");
    fuzz::check(!sealed || res.status == 400 || res.status == 401, "sealed requests are POSTs");
    auto j = protocol::parseFirstJSONValue(res.body);
    fuzz::check(j.ok() && j->is_object() && j->contains("error"), "a refusal is JSON with error");
    if (sealed && res.status == 401) {
      auto msg = (*j)["error"].get<std::string>();
      fuzz::check(msg != "decrypt failed", "a sealed request opens");
    }
    return;
  }
  auto env = protocol::decodeEncryptedEnvelope(res.body);
  fuzz::check(env.ok(), "the reply is an envelope");
  auto opened = protocol::openEnvelope(d.channelKey, *env, protocol::kRPCPath);
  fuzz::check(opened.ok(), "the phone opens the reply");
  auto reply = protocol::decodeRPCResponse(std::string_view(
      reinterpret_cast<const char*>(opened->plaintext.data()), opened->plaintext.size()));
  fuzz::check(reply.ok(), "the reply is an RPC reply record");
  fuzz::check(reply->ok ? reply->result.has_value() : reply->error.has_value(),
              "a reply carries a result or an error");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto& d = fuzz::fuzzDaemon();
  static WorkerPool onThisThread(0);
  static const HTTPRoute route = rpcRoute(*d.state, onThisThread, fuzz::decodeOnlyMethods());
  static uint64_t counter = 0;

  auto req = std::make_shared<HTTPRequest>();
  req->method = "POST";
  req->target = req->path = std::string(protocol::kRPCPath);
  req->remoteAddr = "127.0.0.1:40000";
  const bool sealed = data[0] % 2 == 1;
  if (sealed) {
    // A nonce of its own per input, so that the replay cache never refuses.
    uint8_t nonce[protocol::kEnvelopeNonceBytes] = {};
    ++counter;
    memcpy(nonce, &counter, sizeof counter);
    auto env = protocol::sealEnvelopeWithNonce(d.peerID, d.channelKey, protocol::kRPCPath,
                                               protocol::nowUTC().unixMillis(), nonce,
                                               {data + 1, size - 1});
    fuzz::check(env.ok(), "seal");
    auto body = protocol::renderJSON(env->toJSON());
    fuzz::check(body.ok(), "render envelope");
    req->body = *body;
  } else {
    req->body = std::string(fuzz::asText(data + 1, size - 1));
  }
  bool replied = false;
  route.handler(req, [&](HTTPResponse res) {
    fuzz::check(!replied, "one reply per request");
    replied = true;
    checkReply(res, sealed);
  });
  fuzz::check(replied, "the route answers before it returns");
  return 0;
}
