// Reading the pairing-code file, the link's encoding, the host fallbacks and
// where the challenge goes.
#include "app/core/pairing.h"

#include <gtest/gtest.h>

namespace tessivar::app {
namespace {

// Pins how the pairing file's text becomes a map of strings and what is derived from that map: the
// host to show, the address to challenge and the code's expiry. A second group covers the daemon's
// HTTP replies, where the reason taken from the body feeds both the closed-pairing check and the
// status text. Absent and empty are kept apart at the parsing step, while the later steps fall
// back to a default or to no value.
TEST(PairingPayload, KeepsTextMembersOfAnObjectOnly) {
  struct Case {
    const char* text;
    // No value means the text is not one complete JSON object; an empty map means it is one, but
    // without any text members.
    std::optional<PairingPayload> want;
  };
  // The code stays text, so "00012345" keeps the leading zeros a number would lose.
  const Case cases[] = {
      {R"({"pairingCode":"00012345","expiresAt":"2026-12-15T10:00:00+01:00",)"
       R"("serverFingerprint":"0123456789abcdef0123456789abcdef","host":"10.0.0.5"})",
       PairingPayload{{"pairingCode", "00012345"},
                      {"expiresAt", "2026-12-15T10:00:00+01:00"},
                      {"serverFingerprint", "0123456789abcdef0123456789abcdef"},
                      {"host", "10.0.0.5"}}},
      // Members that are not text are dropped: a numeric code is no code.
      {R"({"pairingCode":12345678,"serverFingerprint":"ab","host":null,"x":[1]})",
       PairingPayload{{"serverFingerprint", "ab"}}},
      {"{}", PairingPayload{}},
      {"", std::nullopt},
      {"   \n", std::nullopt},
      {"[]", std::nullopt},
      {R"("pairingCode")", std::nullopt},
      {R"({"pairingCode":"1234)", std::nullopt},
      {"\x89PNG\r\n", std::nullopt},
      {R"({"pairingCode":"1"} trailing)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsePairingPayload(c.text), c.want);
  }
}

TEST(PairingHost, FileHostThenHostNameDotLocalThenLocalhost) {
  struct Case {
    PairingPayload payload;
    std::optional<std::string> hostName;
    const char* want;
  };
  // An empty host counts as missing. The host name is trimmed before ".local" is added, so
  // "studio\n" gives "studio.local" and " \n", empty once trimmed, gives "localhost". A host from
  // the file is used as it stands, without a suffix.
  const Case cases[] = {
      {{{"host", "10.1.2.3"}}, "studio", "10.1.2.3"},
      {{{"host", ""}}, "studio", "studio.local"},
      {{}, "studio\n", "studio.local"},
      {{}, "  studio  ", "studio.local"},
      {{}, "", "localhost"},
      {{}, " \n", "localhost"},
      {{}, std::nullopt, "localhost"},
      {{{"host", "box.local"}}, std::nullopt, "box.local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(pairingHost(c.payload, c.hostName), c.want);
  }
}

TEST(PairingHost, ChallengeGoesToTheDaemonsLANAddressElseTheFilesIPv4HostElseLoopback) {
  struct Case {
    std::optional<PairingPayload> payload;
    std::optional<std::string> lan;
    const char* want;
  };
  const std::optional<std::string> noLAN;
  const Case cases[] = {
      // Right after a move the file still names the address the daemon left.
      {PairingPayload{{"host", "192.168.1.20"}}, "10.0.0.7", "10.0.0.7"},
      {PairingPayload{{"host", "192.168.1.20"}}, noLAN, "192.168.1.20"},
      {PairingPayload{{"host", "192.168.1.20"}}, "not an address", "192.168.1.20"},
      // A file the daemon wrote without an address, or one left broken: the
      // daemon still listens on the LAN address, not on loopback.
      {PairingPayload{{"host", "studio.local"}}, "10.0.0.7", "10.0.0.7"},
      {PairingPayload{}, "10.0.0.7", "10.0.0.7"},
      {std::nullopt, "10.0.0.7", "10.0.0.7"},
      {PairingPayload{{"host", "studio.local"}}, noLAN, "127.0.0.1"},
      {PairingPayload{{"host", "fe80::1"}}, noLAN, "127.0.0.1"},
      {PairingPayload{{"host", "1.2.3"}}, noLAN, "127.0.0.1"},
      {PairingPayload{{"host", "1.2.3.4.5"}}, noLAN, "127.0.0.1"},
      {PairingPayload{{"host", "256.1.1.1"}}, noLAN, "127.0.0.1"},
      {PairingPayload{{"host", "01.2.3.4"}}, noLAN, "127.0.0.1"},
      {PairingPayload{{"host", "1.2.3.4 "}}, noLAN, "127.0.0.1"},
      {PairingPayload{{"host", "::ffff:192.168.1.20"}}, noLAN, "127.0.0.1"},
      {PairingPayload{{"host", std::string("192.168.1.20\0", 13)}}, noLAN, "127.0.0.1"},
      {PairingPayload{}, noLAN, "127.0.0.1"},
      {std::nullopt, noLAN, "127.0.0.1"},
      {std::nullopt, "not an address", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    // The payload and its host are tested first because at() throws on a missing key.
    SCOPED_TRACE((c.payload && c.payload->count("host") ? c.payload->at("host") : "none") + " / " +
                 c.lan.value_or("no LAN"));
    EXPECT_EQ(challengeAddress(c.payload, c.lan), c.want);
  }
}

TEST(PairingReplies, TheDaemonsReasonAndTheClosedRefusal) {
  const std::string closed = "pairing is closed; re-open it on the companion to add another device";
  struct Case {
    std::string body;
    // The reason is trimmed, and one that is empty, not text or not in an object counts as none.
    std::optional<std::string> reason;
  } cases[] = {
      {"{\"error\":\"" + closed + "\"}\n", closed},
      {"{\"error\":\"too many pairing attempts; wait for the current code to expire\"}",
       "too many pairing attempts; wait for the current code to expire"},
      {"{\"error\":\"  padded \"}", "padded"},
      {"{\"error\":\"\"}", std::nullopt},
      {"{\"error\":403}", std::nullopt},
      {"{\"other\":\"x\"}", std::nullopt},
      {"[\"error\"]", std::nullopt},
      {"<html>403</html>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(replyReason(c.body), c.reason) << c.body;

  // Closed needs both the 403 status and the matching reason; either one alone is an ordinary
  // refusal.
  EXPECT_TRUE(isPairingClosedReply(403, closed));
  EXPECT_FALSE(isPairingClosedReply(429, closed));
  EXPECT_FALSE(isPairingClosedReply(403, std::nullopt));
  EXPECT_FALSE(isPairingClosedReply(403, std::string("pairing disabled")));

  // The reason has no full stop of its own; the status text adds it.
  EXPECT_EQ(httpStatusText(403, closed),
            "Companion returned HTTP 403. The daemon said: pairing is closed; re-open it on the "
            "companion to add another device.");
  EXPECT_EQ(httpStatusText(500, std::nullopt), "Companion returned HTTP 500.");
}

TEST(PairingReplies, TheCodesExpiry) {
  // The offset must be applied: 19:56:02+01:00 is 18:56:02 UTC, which gives the number below.
  // Ignoring it would land 3600 seconds later.
  auto at = payloadExpiry(PairingPayload{{"expiresAt", "2026-12-15T19:56:02+01:00"}});
  ASSERT_TRUE(at);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(at->time_since_epoch()).count(),
            1797360962);
  // An unreadable time and a missing one both give no expiry.
  EXPECT_FALSE(payloadExpiry(PairingPayload{{"expiresAt", "tomorrow"}}));
  EXPECT_FALSE(payloadExpiry(PairingPayload{}));
}

TEST(PairingTexts, StatusAndTimeoutTexts) {
  EXPECT_EQ(httpStatusText(403), "Companion returned HTTP 403.");
  EXPECT_EQ(httpStatusText(429), "Companion returned HTTP 429.");
  // The expected text spells the port out, so changing kDaemonPort fails here until the text is
  // changed too.
  EXPECT_EQ(challengeTimeoutText(kDaemonPort),
            "Timed out waiting for the local daemon on port 50051.");
  EXPECT_EQ(readyText("10.0.0.5"),
            "Ready on 10.0.0.5:50051. The iPhone verifies this companion automatically.");
}

}  // namespace
}  // namespace tessivar::app
