#include <gtest/gtest.h>

#include "daemon/pairing/pairing.h"

namespace tessivar {
namespace {

TEST(PairingRemoteKey, TakesTheHostOfTheRemoteAddress) {
  struct Case {
    const char* remote;
    const char* want;
  } cases[] = {
      {"192.0.2.7:51234", "192.0.2.7"},
      {"[2001:db8::1]:443", "2001:db8::1"},
      {"[fe80::1%eth0]:80", "fe80::1%eth0"},
      {"[::1]:0", "::1"},
      {"mac.local:50051", "mac.local"},
      // Not splittable: the whole address.
      {"192.0.2.7", "192.0.2.7"},      // missing port
      {"2001:db8::1", "2001:db8::1"},  // too many colons
      {"[::1]", "[::1]"},              // missing port
      {"[::1]x:80", "[::1]x:80"},      // junk after the bracket
      {"[::1:80", "[::1:80"},          // missing ']'
      {"a]b:80", "a]b:80"},            // unexpected ']'
      {"a[b:80", "a[b:80"},            // unexpected '['
      // Nothing left.
      {"", "unknown"},
      {":80", "unknown"},
      {"[]:80", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(pairingRemoteKey(c.remote), c.want) << c.remote;
}

TEST(PairingWire, RecordsRenderInDeclarationOrder) {
  const protocol::WallTime t{1'700'000'000, 123'000'000, -5 * 3600};
  PairingChallengeResponse ch{"c2VydmVy", "00112233445566778899aabbccddeeff", t};
  EXPECT_EQ(
      *protocol::renderJSON(ch.toJSON()),
      R"({"serverPublicKey":"c2VydmVy","serverFingerprint":"00112233445566778899aabbccddeeff",)"
      R"("expiresAt":"2023-11-14T17:13:20.123-05:00"})");

  PairingCompleteResponse done{"ffeeddccbbaa99887766554433221100", "c2VydmVy",
                               "00112233445566778899aabbccddeeff", t};
  EXPECT_EQ(*protocol::renderJSON(done.toJSON()),
            R"({"peerID":"ffeeddccbbaa99887766554433221100","serverPublicKey":"c2VydmVy",)"
            R"("serverFingerprint":"00112233445566778899aabbccddeeff",)"
            R"("createdAt":"2023-11-14T17:13:20.123-05:00"})");

  PairingCompleteRequest req{"a2V5", "01234567", ""};
  EXPECT_EQ(*protocol::renderJSON(req.toJSON()),
            R"({"clientPublicKey":"a2V5","pairingCode":"01234567"})");
  req.name = "Ana's <phone>";
  EXPECT_EQ(
      *protocol::renderJSON(req.toJSON()),
      R"({"clientPublicKey":"a2V5","pairingCode":"01234567","name":"Ana's \u003cphone\u003e"})");
}

TEST(PairingWire, CompleteRequestDecodes) {
  struct Case {
    const char* body;
    const char* key;
    const char* code;
    const char* name;
  } cases[] = {
      {R"({"clientPublicKey":"k","pairingCode":"01234567","name":"phone"})", "k", "01234567",
       "phone"},
      {R"({"CLIENTPUBLICKEY":"k","PairingCode":"1","extra":[1,{"x":2}]})", "k", "1", ""},
      {R"({"name":null,"pairingCode":"2"})", "", "2", ""},
      {R"(  {"pairingCode":"3"} trailing text is never read)", "", "3", ""},
      {R"({"pairingCode":"4"}{"pairingCode":"5"})", "", "4", ""},
      {"null", "", "", ""},
      {"{}", "", "", ""},
  };
  for (const auto& c : cases) {
    auto r = decodePairingCompleteRequest(c.body);
    ASSERT_TRUE(r.ok()) << c.body << ": " << r.error().message;
    EXPECT_EQ(r->clientPublicKey, c.key) << c.body;
    EXPECT_EQ(r->pairingCode, c.code) << c.body;
    EXPECT_EQ(r->name, c.name) << c.body;
  }
}

TEST(PairingWire, CompleteRequestRefusesWhatIsNotTheRecord) {
  for (const char* body :
       {"", "   ", "{", R"({"pairingCode":12345678})", R"({"clientPublicKey":["k"]})",
        R"({"name":true})", "[]", R"("text")", "42", "nul"}) {
    EXPECT_FALSE(decodePairingCompleteRequest(body).ok()) << body;
  }
}

}  // namespace
}  // namespace tessivar
