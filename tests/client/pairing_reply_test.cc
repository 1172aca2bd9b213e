/*
 * Feeds hand-written HTTP replies to the two functions that read a daemon's answers during
 * pairing, and checks what they accept and how they word a refusal. The challenge reply introduces
 * the server key and its fingerprint, which must agree with each other and with a fingerprint
 * pinned by the pairing link. The completing reply has to repeat that same key and name the peer
 * that asked. Keys are fixed bytes, so the expected texts come from the protocol helpers and no
 * daemon is needed.
 */
#include "client/pairing_reply.h"

#include <gtest/gtest.h>

#include "protocol/base64.h"
#include "protocol/ids.h"

namespace tessivar::client {
namespace {

struct Key {
  // 32 bytes is the length a server key must have. The initializer is a default: a vector given in
  // braces replaces it, which is how the tests get a second, different key.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(32, 7);
  std::string b64() const { return protocol::base64Encode(bytes); }
  std::string fp() const { return protocol::keyFingerprint(bytes); }
};

// The arguments go in without JSON escaping, so they must hold no quotes or backslashes.
std::string challengeBody(const std::string& key, const std::string& fp) {
  return R"({"serverPublicKey":")" + key + R"(","serverFingerprint":")" + fp + R"("})";
}

// An empty pin stands for a link that pins nothing. The address and port come back in the text of
// the mismatch error.
PairTarget target(std::string pin = "") {
  return PairTarget{"192.0.2.1", 50051, "", std::move(pin)};
}

TEST(ChallengeReply, AcceptsTheKeyItsFingerprintNamesAndThePinnedOne) {
  const Key k;
  std::string upperFP = k.fp();
  // toupper is undefined for negative values, which a plain char can have, hence the cast.
  for (auto& c : upperFP) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  for (const auto& [fp, pin] : std::vector<std::pair<std::string, std::string>>{
           {k.fp(), ""}, {upperFP, ""}, {k.fp(), upperFP}, {k.fp(), k.fp()}}) {
    auto r = readChallengeReply(200, challengeBody(k.b64(), fp), target(pin));
    ASSERT_TRUE(r.ok()) << fp << " pin " << pin << ": " << r.error().message;
    EXPECT_EQ(r->serverPublicKey, k.b64());
    // This holds for the upper-case reply too: the result carries the fingerprint as
    // keyFingerprint writes it, not as the reply spelled it.
    EXPECT_EQ(r->serverFingerprint, k.fp());
  }
}

TEST(ChallengeReply, RefusesWhatCannotBeTheDaemonsKey) {
  const Key k;
  const Key other{std::vector<uint8_t>(32, 9)};
  // Valid base64, but one byte short once decoded. Its row also carries a fingerprint of another
  // key, and the error shows that the key itself is judged first.
  const std::string short31 = protocol::base64Encode(std::vector<uint8_t>(31, 7));
  struct Case {
    int status;
    std::string body;
    std::string pin;
    std::string error;
  } cases[] = {
      {403, "{\"error\":\"pairing is closed\"}\r\n", "",
       "pairing challenge: HTTP 403: pairing is closed"},
      {502, "Bad Gateway\n", "", "pairing challenge: HTTP 502: Bad Gateway"},
      {200, "not json", "", "pairing challenge: bad reply: "},
      {200, "{}", "", "pairing challenge: bad server key"},
      {200, challengeBody(short31, k.fp()), "", "pairing challenge: bad server key"},
      {200, challengeBody("!!!", k.fp()), "", "pairing challenge: bad server key"},
      {200, challengeBody(k.b64(), other.fp()), "",
       "pairing challenge: the server fingerprint does not match its key"},
      {200, challengeBody(k.b64(), ""), "",
       "pairing challenge: the server fingerprint does not match its key"},
      {200, challengeBody(k.b64(), k.fp()), other.fp(),
       "server fingerprint mismatch: the pairing link pins " + other.fp() +
           " but 192.0.2.1:50051 presents " + k.fp() + "; refusing to pair"},
  };
  for (const auto& c : cases) {
    auto r = readChallengeReply(c.status, c.body, target(c.pin));
    ASSERT_FALSE(r.ok()) << c.body;
    // rfind with position 0 can match at the start alone, so this is a prefix test. It leaves room
    // for the parser's own words after "bad reply: ".
    EXPECT_EQ(r.error().message.rfind(c.error, 0), 0u) << r.error().message;
  }
}

TEST(CompleteReply, MustRepeatTheKeyAndNameUs) {
  const Key k;
  const std::string us = "0123456789abcdef0123456789abcdef";
  auto body = [&](const std::string& peer, const std::string& key) {
    return R"({"peerID":")" + peer + R"(","serverPublicKey":")" + key +
           R"(","createdAt":"2026-12-15T10:00:00Z"})";
  };
  auto ok = readCompleteReply(200, body(us, k.b64()), k.b64(), us);
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ(ok->peerID, us);
  EXPECT_EQ(ok->createdAt, "2026-12-15T10:00:00Z");

  // The key must equal the one from the challenge exactly, so an empty key is reported as a
  // changed one. The last row has the right key but another peer's ID.
  const std::pair<std::pair<int, std::string>, std::string> bad[] = {
      {{403, R"({"error":"wrong pairing code"})"},
       "pairing complete: HTTP 403: wrong pairing code"},
      {{200, "{"}, "pairing complete: bad reply: "},
      {{200, body(us, Key{std::vector<uint8_t>(32, 1)}.b64())},
       "pairing complete: the server key changed mid-pairing"},
      {{200, body(us, "")}, "pairing complete: the server key changed mid-pairing"},
      {{200, body("ffffffffffffffffffffffffffffffff", k.b64())},
       "pairing complete: the daemon names us ffffffffffffffffffffffffffffffff"},
  };
  for (const auto& [reply, error] : bad) {
    auto r = readCompleteReply(reply.first, reply.second, k.b64(), us);
    ASSERT_FALSE(r.ok()) << reply.second;
    EXPECT_EQ(r.error().message.rfind(error, 0), 0u) << r.error().message;
  }
}

}  // namespace
}  // namespace tessivar::client
