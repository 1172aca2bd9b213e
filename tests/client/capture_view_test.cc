// tessivarctl capture: params from options, the progress bar's text, and the
// result as tables.
#include "client/capture_view.h"

#include <gtest/gtest.h>

namespace tessivar::client {
namespace {

using namespace std::chrono_literals;

TEST(CaptureView, Params) {
  // What was not given adds no key: empty text and nullopt leave the object empty. The dumps are
  // compared as text, so the order of the keys counts as well.
  EXPECT_EQ(captureParams("", "", std::nullopt, std::nullopt).dump(), "{}");
  EXPECT_EQ(captureParams("veth0", "udp port 53", 5, 100).dump(),
            R"({"interface":"veth0","bpf":"udp port 53","durationSeconds":5,"maxPackets":100})");
  // An absent, zero or negative length falls back to 10 seconds, and a long one is cut to 60.
  EXPECT_EQ(captureSecondsFor(std::nullopt), 10);
  EXPECT_EQ(captureSecondsFor(0), 10);
  EXPECT_EQ(captureSecondsFor(-4), 10);
  EXPECT_EQ(captureSecondsFor(7), 7);
  EXPECT_EQ(captureSecondsFor(3600), 60);
}

TEST(CaptureView, CountdownText) {
  // Filled cells round down and seconds left round up. At 2500 ms of 10 s, 2.5 cells show as 2 and
  // 7.5 s as 8, padded to the width of "10". At 9001 ms the remaining 0.999 s still reads 1, so 0
  // is not shown before "finishing".
  EXPECT_EQ(countdownBarText(0ms, 10s, 10), "[..........] 10 s left");
  EXPECT_EQ(countdownBarText(2500ms, 10s, 10), "[##........]  8 s left");
  EXPECT_EQ(countdownBarText(9001ms, 10s, 10), "[#########.]  1 s left");
  EXPECT_EQ(countdownBarText(10s, 10s, 10), "[##########] finishing");
  EXPECT_EQ(countdownBarText(15s, 10s, 10), "[##########] finishing");
}

TEST(CaptureView, Tables) {
  // The protocols arrive with dns first, yet the table opens with icmp, as 3 packets outrank 2.
  // The 2.25 seconds come out as 2.2 with one decimal, and an IPv6 endpoint gets brackets to keep
  // its port apart.
  auto r = protocol::parseJSON(R"({
    "available": true, "interface": "veth0", "path": "/c/capture-x.pcap", "packets": 5,
    "bytes": 600, "durationSeconds": 2.25,
    "summary": {
      "protocols": {"dns": 2, "icmp": 3},
      "topTalkers": [{"endpoint": "10.0.0.1", "packets": 5, "bytes": 600}],
      "dnsQueries": ["a.test"],
      "flows": [{"srcIP": "fd00::1", "dstIP": "10.0.0.2", "srcPort": 5000, "dstPort": 53,
                 "proto": "udp", "l7": "dns", "packets": 2, "bytes": 200}]
    }})");
  ASSERT_TRUE(r);
  EXPECT_EQ(formatCapture(*r),
            "captured 5 packets · 600 bytes on veth0 in 2.2 s\n"
            "file /c/capture-x.pcap\n"
            "\nProtocols\n"
            "PROTOCOL  PACKETS\n"
            "icmp      3\n"
            "dns       2\n"
            "\nTop talkers\n"
            "ENDPOINT  PACKETS  BYTES\n"
            "10.0.0.1  5        600\n"
            "\nDNS names\n"
            "NAME\n"
            "a.test\n"
            "\nFlows\n"
            "SOURCE          DESTINATION  PROTO  APP  PACKETS  BYTES\n"
            "[fd00::1]:5000  10.0.0.2:53  udp    dns  2        200\n");

  // This reply has no "summary" at all; formatCapture must cope with that and print "no packets"
  // in place of the tables.
  auto empty = protocol::parseJSON(
      R"({"available": true, "interface": "veth0", "path": "/c/y.pcap", "packets": 0,
          "bytes": 0, "durationSeconds": 1})");
  EXPECT_EQ(formatCapture(*empty),
            "captured 0 packets · 0 bytes on veth0 in 1.0 s\nfile /c/y.pcap\nno packets\n");
  // An unavailable capture also lacks interface, path and duration, so "available" has to be
  // settled before those are used.
  auto off = protocol::parseJSON(R"({"available": false, "packets": 0, "bytes": 0})");
  EXPECT_EQ(formatCapture(*off),
            "capture is not available from this daemon (its capture build runs it)\n");
}

}  // namespace
}  // namespace tessivar::client
