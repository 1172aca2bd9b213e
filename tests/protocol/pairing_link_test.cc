/*
 * Pins the text form of a pairing link in both directions: building, percent-encoding, decoding,
 * parsing and reading the port. The builder is compared with whole literal links and the encoder
 * with each of the 256 byte values, so a failed round trip can be traced to one side. On success
 * the parser is checked field by field, on refusal by its exact message. Apart from one constant
 * fingerprint the tests share no state, so they can run in any order.
 */
#include "protocol/pairing_link.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/routes.h"

namespace tessivar::protocol {
namespace {

// 32 hex digits, a length the parser accepts; with one digit more it refuses the link. The builder
// makes no such check, as the short fingerprints in its cases show.
const std::string kFP = "0123456789abcdef0123456789abcdef";

TEST(PairingLink, BuildsTheLinkWithHostCodeAndFingerprintEncoded) {
  struct Case {
    const char* host;
    const char* code;
    const char* fingerprint;
    const char* want;
  };
  // The builder validates nothing: empty fields, a one-character fingerprint and a code with
  // blanks all yield a link. Refusal is left to the parser.
  const Case cases[] = {
      // The common case: nothing is escaped, leading zeros stay.
      {"192.168.1.20", "00042917", "0123456789abcdef0123456789abcdef",
       "pellux-orvat://pair?host=192.168.1.20&port=50051&code=00042917"
       "&fingerprint=0123456789abcdef0123456789abcdef"},
      {"studio.local", "00000000", "ff",
       "pellux-orvat://pair?host=studio.local&port=50051&code=00000000&fingerprint=ff"},
      // Space, '#', '%', '[', ']' and non-ASCII bytes are escaped; the query's
      // own marks ('&', '=', '?', '/', ':', '@') are allowed characters and stay.
      {"my host#1", "12 34", "a%b",
       "pellux-orvat://pair?host=my%20host%231&port=50051&code=12%2034&fingerprint=a%25b"},
      {"[fe80::1%en0]", "1", "2",
       "pellux-orvat://pair?host=%5Bfe80::1%25en0%5D&port=50051&code=1&fingerprint=2"},
      {"a&b=c?d/e:f@g", "!$'()*+,;", "-._~",
       "pellux-orvat://pair?host=a&b=c?d/e:f@g&port=50051&code=!$'()*+,;&fingerprint=-._~"},
      {"caf\xC3\xA9", "\"<>", "\\^`{|}",
       "pellux-orvat://pair?host=caf%C3%A9&port=50051"
       "&code=%22%3C%3E&fingerprint=%5C%5E%60%7B%7C%7D"},
      {"", "", "", "pellux-orvat://pair?host=&port=50051&code=&fingerprint="},
  };
  for (const Case& c : cases) {
    // Names the host in a failure, since the loop body alone would not tell which row broke; the
    // hosts all differ.
    SCOPED_TRACE(c.host);
    // The wanted links spell the port as 50051, so a change of this constant means a change to the
    // whole table.
    EXPECT_EQ(buildPairingLink(c.host, kDefaultDaemonPortText, c.code, c.fingerprint), c.want);
  }
  // The port goes in as given, unencoded.
  EXPECT_EQ(buildPairingLink("h", "8 0", "c", "f"),
            "pellux-orvat://pair?host=h&port=8 0&code=c&fingerprint=f");
}

TEST(PairingLink, EncodesExactlyTheBytesOutsideTheQueryCharacters) {
  const std::string allowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/?";
  // The counter is an int because a char cannot count to 256; the loop would not end as intended.
  for (int b = 0; b < 256; ++b) {
    const char ch = static_cast<char>(b);
    const std::string in(1, ch);
    std::string want = in;
    // The list comes from a plain literal and so holds no NUL byte; byte 0 is not found and is
    // expected as %00.
    if (allowed.find(ch) == std::string::npos) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      // High half first, in upper case: byte 0xE9 gives digits 14 and 9, thus %E9.
      want = {'%', kHex[b >> 4], kHex[b & 0xF]};
    }
    EXPECT_EQ(percentEncodeQuery(in), want) << "byte " << b;
  }
  // The length 5 keeps the NUL inside the string; built from the pointer alone, it would end after
  // the "a".
  EXPECT_EQ(percentEncodeQuery(std::string("a\0b\n\x7F", 5)), "a%00b%0A%7F");
}

// A '%' without two hex digits behind it is ordinary text, not an error. In "%4g" the 4 is a hex
// digit but the g is not, so nothing is dropped and all three characters stay. Hex digits count in
// either case.
TEST(PairingLink, DecodesEscapesAndPlusAndKeepsBrokenEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"%41%62", "Ab"},       {"%2b%2B", "++"},
      {"a+b", "a b"},         {"%", "%"},
      {"%4", "%4"},           {"%zz%4g", "%zz%4g"},
      {"100%", "100%"},       {"%00", std::string(1, '\0')},
      {"%C3%A9", "\xC3\xA9"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percentDecodeQuery(c.in), c.want) << c.in;
}

TEST(PairingLink, ReadsBackWhatItBuilt) {
  // The code "%41" shows that decoding happens once: it is sent as %2541 and comes back as %41,
  // while a second pass would turn it into "A".
  struct Case {
    std::string host, code;
  } cases[] = {
      {"192.168.1.20", "00412345"},
      {"Jane-s-MacBook-Pro.local", "00000000"},
      {"[fe80::1%en0]", "12 34"},
      {"caf\xC3\xA9 #1", "%41"},
  };
  for (const auto& c : cases) {
    auto link = parsePairingLink(buildPairingLink(c.host, "50051", c.code, kFP));
    // Stops the test on a refused link, because the lines below read the value.
    ASSERT_TRUE(link.ok()) << c.host << ": " << link.error().message;
    EXPECT_EQ(link->host, c.host);
    EXPECT_EQ(link->port, 50051);
    EXPECT_EQ(link->code, c.code);
    EXPECT_EQ(link->fingerprint, kFP);
  }
}

TEST(PairingLink, ParsingFindsTheFieldsInAnyOrder) {
  struct Case {
    std::string text;
    // Filled by position: host, port, code, fingerprint. A missing code is expected as an empty
    // string, not as an error.
    PairingLink want;
  } cases[] = {
      {"pellux-orvat://pair?fingerprint=" + kFP + "&code=7&port=9&host=h", {"h", 9, "7", kFP}},
      // No code, unknown and valueless parts ignored, a later value wins.
      {"pellux-orvat://pair?host=a&x=1&junk&host=b&port=1&fingerprint=" + kFP, {"b", 1, "", kFP}},
      {"pellux-orvat://pair?host=a+b&port=65535&fingerprint=" + kFP + "&", {"a b", 65535, "", kFP}},
  };
  for (const auto& c : cases) {
    auto got = parsePairingLink(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message;
    EXPECT_EQ(got->host, c.want.host) << c.text;
    EXPECT_EQ(got->port, c.want.port) << c.text;
    EXPECT_EQ(got->code, c.want.code) << c.text;
    EXPECT_EQ(got->fingerprint, c.want.fingerprint) << c.text;
  }
}

// Each link has a single defect, so the order of the parser's checks is not fixed here. The scheme
// is compared with case. A missing port is treated like an empty one, which is why that message
// ends in a blank.
TEST(PairingLink, RefusesLinksWithoutHostFingerprintOrPort) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"192.168.1.20:50051", "not a pairing link"},
      {"PELLUX-ORVAT://pair?host=h&port=1&fingerprint=" + kFP, "not a pairing link"},
      {"pellux-orvat://pair?port=1&code=1&fingerprint=" + kFP, "pairing link has no host"},
      {"pellux-orvat://pair?host=&port=1&fingerprint=" + kFP, "pairing link has no host"},
      // A NUL would cut the host short where it meets the resolver.
      {"pellux-orvat://pair?host=192.168.1.20%00evil.example&port=1&fingerprint=" + kFP,
       "pairing link has no host"},
      {"pellux-orvat://pair?host=h&port=1&code=1", "pairing link has no valid fingerprint"},
      {"pellux-orvat://pair?host=h&port=1&fingerprint=" + kFP + "0",
       "pairing link has no valid fingerprint"},
      {"pellux-orvat://pair?host=h&port=x&fingerprint=" + kFP, "pairing link: bad port x"},
      {"pellux-orvat://pair?host=h&fingerprint=" + kFP, "pairing link: bad port "},
      {"pellux-orvat://pair?host=h&port=65536&fingerprint=" + kFP, "pairing link: bad port 65536"},
  };
  for (const auto& c : cases) {
    auto got = parsePairingLink(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().message, c.error) << c.text;
  }
}

// Digits only: a sign, a blank or a hex prefix is refused. 99999999999 does not fit in 32 bits and
// must fail rather than wrap to some valid port.
TEST(PairingLink, PortsAreDecimalFrom1To65535) {
  struct Case {
    std::string text;
    int want;  // 0: refused
  } cases[] = {
      {"1", 1}, {"50051", 50051}, {"65535", 65535}, {"0", 0},   {"65536", 0}, {"-1", 0},
      {"", 0},  {" 80", 0},       {"80 ", 0},       {"+80", 0}, {"0x50", 0},  {"99999999999", 0},
  };
  for (const auto& c : cases) {
    auto got = parsePort(c.text);
    // Zero can mark a refusal in the table because it is itself no valid port.
    if (c.want == 0) {
      ASSERT_FALSE(got.ok()) << c.text;
      // The refused text is echoed as given, blanks included. The link parser reports the same
      // words behind "pairing link: ".
      EXPECT_EQ(got.error().message, "bad port " + c.text);
    } else {
      ASSERT_TRUE(got.ok()) << c.text;
      EXPECT_EQ(*got, c.want);
    }
  }
}

}  // namespace
}  // namespace tessivar::protocol
