// The envelope reader and opening as the channel runs them on a request body:
// the first JSON value decoded into an envelope, then base64 and AES-GCM
// opening under a fixed key. A decoded envelope must survive its own JSON
// form unchanged.
#include <cstddef>
#include <cstdint>

#include "fuzz/support/fuzz_support.h"
#include "protocol/envelope.h"

using namespace tessivar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto env = protocol::decodeEncryptedEnvelope(fuzz::asText(data, size));
  if (!env) return 0;
  auto again = protocol::EncryptedEnvelope::fromJSON(env->toJSON());
  fuzz::check(again.ok(), "a decoded envelope reads back from its JSON");
  fuzz::check(again->peerID == env->peerID && again->nonce == env->nonce &&
                  again->ciphertext == env->ciphertext && again->ts == env->ts,
              "an envelope's JSON form keeps every field");
  protocol::Key32 key{};
  key.fill(0x5a);
  auto opened = protocol::openEnvelope(key, *env, protocol::kRPCPath);
  if (opened) fuzz::check(opened->nonce.size() == protocol::kEnvelopeNonceBytes, "nonce size");
  (void)protocol::envelopeTimestampFresh(env->ts, 1'700'000'000'000);
  (void)protocol::envelopeTimestampFresh(env->ts, env->ts);
  return 0;
}
