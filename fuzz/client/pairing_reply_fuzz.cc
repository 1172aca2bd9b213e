// tessivarctl pair reading the daemon's challenge and completion replies.
// Input: one flags byte (bit 0: the target pins a fingerprint, bit 1: the
// challenge answered 403, bit 2: the completion answered 500), then the
// challenge body, a NUL, and the completion body. What is accepted holds a
// 32-byte key whose fingerprint matches what the reply states and the link
// pins, and a completion that repeats that key and names us.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/pairing_reply.h"
#include "fuzz/support/fuzz_support.h"
#include "protocol/base64.h"
#include "protocol/ids.h"

using namespace tessivar;

namespace {
// The peer ID the fuzzed completion must name (the seeds use it).
constexpr std::string_view kOurPeerID = "0123456789abcdef0123456789abcdef";
// Bytes 1..32, whose fingerprint a pinned target expects.
std::string pinnedFingerprint() {
  uint8_t key[32];
  for (int i = 0; i < 32; i++) key[i] = static_cast<uint8_t>(i + 1);
  return protocol::keyFingerprint(key);
}
bool startsWith(const std::string& s, std::string_view p) {
  return s.rfind(p, 0) == 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const std::string_view rest = fuzz::asText(data + 1, size - 1);
  const size_t nul = rest.find('\0');
  const std::string_view challengeBody = rest.substr(0, nul);
  const std::string_view completeBody =
      nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);

  static const std::string pin = pinnedFingerprint();
  client::PairTarget target;
  target.host = "192.0.2.1";
  target.port = 50051;
  if (flags & 1) target.fingerprint = pin;

  const int challengeStatus = (flags & 2) ? 403 : 200;
  auto challenge = client::readChallengeReply(challengeStatus, challengeBody, target);
  if (!challenge) {
    const std::string& m = challenge.error().message;
    fuzz::check(
        startsWith(m, "pairing challenge: ") || startsWith(m, "server fingerprint mismatch"),
        "a challenge error says its step");
    if (challengeStatus != 200)
      fuzz::check(startsWith(m, "pairing challenge: HTTP 403: "), "status");
    return 0;
  }
  fuzz::check(challengeStatus == 200, "only a 200 challenge is read");
  auto key = protocol::base64Decode(challenge->serverPublicKey);
  fuzz::check(key && key->size() == 32, "an accepted key has 32 bytes");
  fuzz::check(challenge->serverFingerprint == protocol::keyFingerprint(*key),
              "the fingerprint is the key's");
  if (flags & 1) fuzz::check(challenge->serverFingerprint == pin, "the pinned key");

  const int completeStatus = (flags & 4) ? 500 : 200;
  auto complete = client::readCompleteReply(completeStatus, completeBody,
                                            challenge->serverPublicKey, kOurPeerID);
  if (!complete) {
    fuzz::check(startsWith(complete.error().message, "pairing complete: "),
                "a completion error says its step");
    return 0;
  }
  fuzz::check(completeStatus == 200, "only a 200 completion is read");
  fuzz::check(complete->peerID == kOurPeerID, "the completion names us");
  return 0;
}
