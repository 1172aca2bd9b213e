// Reading the pairing-code file, the link's encoding, the host fallbacks and
// where the challenge goes.
#include "app/core/pairing.h"

#include <gtest/gtest.h>

namespace tessivar::app {
namespace {

TEST(PairingPayload, KeepsTextMembersOfAnObjectOnly) {
  struct Case {
    const char* text;
    std::optional<PairingPayload> want;
  };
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

TEST(PairingLink, EncodesHostCodeAndFingerprintForAQuery) {
  struct Case {
    const char* host;
    const char* code;
    const char* fingerprint;
    const char* want;
  };
  const Case cases[] = {
      // The common case: nothing is escaped, leading zeros stay.
      {"192.168.1.20", "00042917", "0123456789abcdef0123456789abcdef",
       "pellux-orvat://pair?host=192.168.1.20&port=50051&code=00042917"
       "&fingerprint=0123456789abcdef0123456789abcdef"},
      {"studio.local", "00000000", "ff",
       "pellux-orvat://pair?host=studio.local&port=50051"
       "&code=00000000&fingerprint=ff"},
      // Space, '#', '%', '[', ']' and non-ASCII bytes are escaped; the query's
      // own marks ('&', '=', '?', '/', ':', '@') are allowed characters and stay.
      {"my host#1", "12 34", "a%b",
       "pellux-orvat://pair?host=my%20host%231&port=50051"
       "&code=12%2034&fingerprint=a%25b"},
      {"[fe80::1%en0]", "1", "2",
       "pellux-orvat://pair?host=%5Bfe80::1%25en0%5D&port=50051"
       "&code=1&fingerprint=2"},
      {"a&b=c?d/e:f@g", "!$'()*+,;", "-._~",
       "pellux-orvat://pair?host=a&b=c?d/e:f@g&port=50051&code=!$'()*+,;&fingerprint=-._~"},
      {"caf\xC3\xA9", "\"<>", "\\^`{|}",
       "pellux-orvat://pair?host=caf%C3%A9&port=50051"
       "&code=%22%3C%3E&fingerprint=%5C%5E%60%7B%7C%7D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(pairingLink(c.host, kDaemonPort, c.code, c.fingerprint), c.want);
  }
  // Control bytes and DEL.
  EXPECT_EQ(percentEncodeQuery(std::string("a\0b\n\x7F", 5)), "a%00b%0A%7F");
}

TEST(PairingHost, FileHostThenHostNameDotLocalThenLocalhost) {
  struct Case {
    PairingPayload payload;
    std::optional<std::string> hostName;
    const char* want;
  };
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

TEST(PairingHost, ChallengeGoesToTheFilesIPv4HostElseLoopback) {
  struct Case {
    std::optional<PairingPayload> payload;
    const char* want;
  };
  const Case cases[] = {
      {PairingPayload{{"host", "192.168.1.20"}}, "192.168.1.20"},
      {PairingPayload{{"host", "studio.local"}}, "127.0.0.1"},
      {PairingPayload{{"host", "fe80::1"}}, "127.0.0.1"},
      {PairingPayload{{"host", "1.2.3"}}, "127.0.0.1"},
      {PairingPayload{{"host", "1.2.3.4.5"}}, "127.0.0.1"},
      {PairingPayload{{"host", "256.1.1.1"}}, "127.0.0.1"},
      {PairingPayload{{"host", "01.2.3.4"}}, "127.0.0.1"},
      {PairingPayload{{"host", "1.2.3.4 "}}, "127.0.0.1"},
      {PairingPayload{}, "127.0.0.1"},
      {std::nullopt, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload && c.payload->count("host") ? c.payload->at("host") : "none");
    EXPECT_EQ(challengeAddress(c.payload), c.want);
  }
}

TEST(PairingTexts, StatusAndTimeoutTexts) {
  EXPECT_EQ(httpStatusText(403), "Companion returned HTTP 403.");
  EXPECT_EQ(httpStatusText(429), "Companion returned HTTP 429.");
  EXPECT_EQ(challengeTimeoutText(kDaemonPort),
            "Timed out waiting for the local daemon on port 50051.");
  EXPECT_EQ(readyText("10.0.0.5"),
            "Ready on 10.0.0.5:50051. The iPhone verifies this companion automatically.");
}

}  // namespace
}  // namespace tessivar::app
