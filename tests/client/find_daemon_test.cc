// Which DNS-SD instance tessivarctl follows when the paired daemon's address
// does not answer, and what it stores then.
#include "client/find_daemon.h"

#include <gtest/gtest.h>

namespace tessivar::client {
namespace {

// kOurs plays the pinned key and kOther some other daemon's. Both contain letters, so a change of
// case can be told from the same text.
const std::string kOurs = "00112233445566778899aabbccddeeff";
const std::string kOther = "ffeeddccbbaa99887766554433221100";

// The host name is made from the instance name, "tessivard-laptop" giving
// "tessivard-laptop.local". The fields are filled by position, so their order in DiscoveredService
// matters.
DiscoveredService service(const std::string& instance, const std::string& address, int port,
                          std::vector<std::string> txt) {
  return DiscoveredService{instance, instance + ".local", address, port, std::move(txt)};
}

// A full set of TXT entries in which only the fingerprint varies; it stands last, so it has to be
// found by its key and not by its place.
std::vector<std::string> txtWith(const std::string& fingerprint) {
  return {"proto=tessivar-rpc", "pairing=disabled", "version=0.3", "fingerprint=" + fingerprint};
}

// An empty result means that no fingerprint is stated, and "fingerprint=" gives the same, so a
// caller cannot tell the two apart.
TEST(FindDaemon, StatedFingerprint) {
  struct Case {
    std::vector<std::string> txt;
    std::string stated;
  } cases[] = {
      {txtWith(kOurs), kOurs},
      {{}, ""},
      {{"proto=tessivar-rpc", "version=0.3"}, ""},
      // Keys in any case; the value as sent.
      {{"FingerPrint=" + kOurs}, kOurs},
      {{"fingerprint=ABCDEF"}, "ABCDEF"},
      // A key counts once: its first occurrence.
      {{"fingerprint=" + kOther, "fingerprint=" + kOurs}, kOther},
      {{"fingerprint="}, ""},
      // Not the key: a longer key, or the key without "=".
      {{"fingerprints=" + kOurs}, ""},
      {{"fingerprint"}, ""},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& t : c.txt) joined += t + " ";
    EXPECT_EQ(statedFingerprint(c.txt), c.stated) << joined;
  }
}

// The stored address 10.0.0.2:50051 did not answer; what a browse found, and
// where tessivarctl tries the call again, in order.
TEST(FindDaemon, PlacesToTryFollowOnlyOurFingerprint) {
  const DaemonAddress stale{"10.0.0.2", 50051};
  struct Case {
    const char* what;
    std::string fingerprint;
    std::vector<DiscoveredService> found;
    std::vector<DaemonAddress> tried;
  } cases[] = {
      {"moved on the same port",
       kOurs,
       {service("tessivard-laptop", "10.0.0.7", 50051, txtWith(kOurs))},
       {{"10.0.0.7", 50051}}},
      {"moved to another port as well",
       kOurs,
       {service("tessivard-laptop", "192.168.5.20", 50052, txtWith(kOurs))},
       {{"192.168.5.20", 50052}}},
      {"nothing found", kOurs, {}, {}},
      {"another daemon's key is never followed",
       kOurs,
       {service("tessivard-laptop", "10.0.0.7", 50051, txtWith(kOther))},
       {}},
      {"an instance that states no key is never followed",
       kOurs,
       {service("tessivard-laptop", "10.0.0.7", 50051, {"proto=tessivar-rpc"})},
       {}},
      {"a key stated twice counts as first stated",
       kOurs,
       {service("tessivard-laptop", "10.0.0.7", 50051,
                {"fingerprint=" + kOther, "fingerprint=" + kOurs})},
       {}},
      {"the fingerprint in upper case is the same key",
       kOurs,
       {service("tessivard-laptop", "10.0.0.7", 50051,
                txtWith("00112233445566778899AABBCCDDEEFF"))},
       {{"10.0.0.7", 50051}}},
      {"only ours among others, in the order found",
       kOurs,
       {service("tessivard-desk", "10.0.0.3", 50051, txtWith(kOther)),
        service("tessivard-laptop", "10.0.0.7", 50051, txtWith(kOurs)),
        service("tessivard-laptop #2", "10.0.0.8", 50051, txtWith(kOurs)),
        service("tessivard-nas", "10.0.0.9", 50051, txtWith(kOther))},
       {{"10.0.0.7", 50051}, {"10.0.0.8", 50051}}},
      {"a responder still holding the stale address: that one is not tried again",
       kOurs,
       {service("tessivard-laptop", "10.0.0.2", 50051, txtWith(kOurs))},
       {}},
      {"the stale address beside the new one",
       kOurs,
       {service("tessivard-laptop", "10.0.0.2", 50051, txtWith(kOurs)),
        service("tessivard-laptop #2", "10.0.0.7", 50051, txtWith(kOurs))},
       {{"10.0.0.7", 50051}}},
      {"the old host on another port is another place",
       kOurs,
       {service("tessivard-laptop", "10.0.0.2", 50052, txtWith(kOurs))},
       {{"10.0.0.2", 50052}}},
      {"one address announced twice is tried once",
       kOurs,
       {service("tessivard-laptop", "10.0.0.7", 50051, txtWith(kOurs)),
        service("tessivard-laptop #2", "10.0.0.7", 50051, txtWith(kOurs))},
       {{"10.0.0.7", 50051}}},
      {"an instance without address or port is skipped",
       kOurs,
       {service("tessivard-a", "", 50051, txtWith(kOurs)),
        service("tessivard-b", "10.0.0.7", 0, txtWith(kOurs))},
       {}},
      {"no pinned key: nothing is followed",
       "",
       {service("tessivard-laptop", "10.0.0.7", 50051, {"fingerprint="})},
       {}},
  };
  for (const auto& c : cases) {
    // The vectors are compared whole, so the order of the found instances counts, and an address
    // tried twice would fail.
    EXPECT_EQ(placesToTry(c.fingerprint, stale, c.found), c.tried) << c.what;
  }
}

TEST(FindDaemon, LoopbackIsNeverLookedForElsewhere) {
  struct Case {
    const char* host;
    bool look;
  } cases[] = {
      {"127.0.0.1", false},   {"127.9.8.7", false}, {"::1", false},
      {"localhost", false},   {"LocalHost", false}, {"10.0.0.2", true},
      {"192.168.1.20", true}, {"fe80::1", true},    {"laptop.local", true},
  };
  for (const auto& c : cases) EXPECT_EQ(mayLookElsewhere(c.host), c.look) << c.host;
}

TEST(FindDaemon, WhatIsStoredAfterAMove) {
  PairedDaemon before{"10.0.0.2", 50051, "peer-1", "a2V5", kOurs};
  // Only the place changes. The peer ID, the key and the fingerprint must be carried over, since
  // the stored fingerprint is what the next search compares announcements with.
  PairedDaemon after = movedTo(before, {"10.0.0.7", 50052});
  EXPECT_EQ(after.host, "10.0.0.7");
  EXPECT_EQ(after.port, 50052);
  EXPECT_EQ(after.peerID, before.peerID);
  EXPECT_EQ(after.serverPublicKey, before.serverPublicKey);
  EXPECT_EQ(after.serverFingerprint, before.serverFingerprint);
}

TEST(FindDaemon, AddressText) {
  // An IPv6 host gets brackets so that its own colons stay apart from the one before the port;
  // parsePairTarget reads this same form.
  EXPECT_EQ((DaemonAddress{"10.0.0.7", 50051}).text(), "10.0.0.7:50051");
  EXPECT_EQ((DaemonAddress{"fe80::1", 9}).text(), "[fe80::1]:9");
}

}  // namespace
}  // namespace tessivar::client
