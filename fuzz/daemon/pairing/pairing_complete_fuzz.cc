// The /v1/pairing/complete body as the route reads it: the request record,
// then the phone's key as the route checks it (standard base64 of 32 bytes
// that agree to a usable channel key).
#include <cstddef>
#include <cstdint>

#include "daemon/pairing/pairing.h"
#include "fuzz/support/fuzz_support.h"
#include "protocol/base64.h"

using namespace tessivar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto body = decodePairingCompleteRequest(fuzz::asText(data, size));
  if (!body) return 0;
  auto again = PairingCompleteRequest::fromJSON(body->toJSON());
  fuzz::check(again.ok() && again->clientPublicKey == body->clientPublicKey &&
                  again->pairingCode == body->pairingCode && again->name == body->name,
              "a pairing request survives its JSON form");
  auto key = protocol::base64Decode(body->clientPublicKey);
  if (key && key->size() == 32) {
    (void)fuzz::fuzzDaemon().state->keys.sharedKey(*key);
  }
  (void)pairingRemoteKey(body->name);
  return 0;
}
