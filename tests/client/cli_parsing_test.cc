#include <gtest/gtest.h>

#include "client/format.h"
#include "client/pairing_link.h"
#include "client/ports.h"

namespace tessivar::client {
namespace {

TEST(PortList, FormsPeopleType) {
  EXPECT_EQ(parsePortList("22,80,443").value(), (std::vector<int>{22, 80, 443}));
  EXPECT_EQ(parsePortList("8000-8003,1").value(), (std::vector<int>{8000, 8001, 8002, 8003, 1}));
  EXPECT_EQ(parsePortList("65535").value(), (std::vector<int>{65535}));
  auto top = parsePortList("top100").value();
  EXPECT_EQ(top.size(), 100u);
  EXPECT_EQ(std::set<int>(top.begin(), top.end()).size(), 100u);
  for (const char* bad : {"", "0", "65536", "80,", "a", "90-80", "1-", "-5", "22 80"}) {
    EXPECT_FALSE(parsePortList(bad).ok()) << bad;
  }
}

TEST(PairTarget, HostPortAndLinks) {
  auto hp = parsePairTarget("192.168.1.20:50051").value();
  EXPECT_EQ(hp.host, "192.168.1.20");
  EXPECT_EQ(hp.port, 50051);
  EXPECT_EQ(hp.fingerprint, "");
  auto v6 = parsePairTarget("[fe80::1]:9").value();
  EXPECT_EQ(v6.host, "fe80::1");
  EXPECT_EQ(v6.port, 9);

  const std::string fp = "0123456789abcdef0123456789abcdef";
  auto link = parsePairTarget(
                  "pellux-orvat://pair?host=192.168.1.20&port=50051&code=00412345"
                  "&fingerprint=" +
                  fp)
                  .value();
  EXPECT_EQ(link.host, "192.168.1.20");
  EXPECT_EQ(link.port, 50051);
  EXPECT_EQ(link.code, "00412345");  // leading zeros are text
  EXPECT_EQ(link.fingerprint, fp);

  for (const std::string& bad : std::vector<std::string>{
           "192.168.1.20", "host:0", "host:70000", ":80", "[]:80", "[]:", "fe80::1:80",
           "[fe80::1]80",
           "pellux-orvat://pair?host=h&port=1&code=1",  // no fingerprint to pin
           "pellux-orvat://pair?port=1&code=1&fingerprint=" + fp,
           "pellux-orvat://pair?host=h&port=x&code=1&fingerprint=" + fp,
           // A NUL would cut the host short where it meets the resolver.
           "pellux-orvat://pair?host=192.168.1.20%00evil.example&port=1&code=1&fingerprint=" + fp,
           "pellux-orvat://pair?host=%00&port=1&code=1&fingerprint=" + fp}) {
    EXPECT_FALSE(parsePairTarget(bad).ok()) << bad;
  }
}

TEST(Format, TablesAlignAndKeepSteadyWidths) {
  EXPECT_EQ(formatTable({"A", "BB"}, {{"xxx", "y"}, {"z", "wwww"}}),
            "A    BB\nxxx  y\nz    wwww\n");
  EXPECT_EQ(formatTable({"A", "B"}, {{"1", "2"}}, {4}), "A     B\n1     2\n");
  protocol::JSON one = protocol::JSON::array();
  one.push_back({{"cursor", 7},
                 {"createdAt", "2026-12-15T03:35:50Z"},
                 {"kind", "scan.tcp"},
                 {"summary", "s"}});
  protocol::JSON other = protocol::JSON::array();
  other.push_back({{"cursor", 12345},
                   {"createdAt", "2026-12-15T03:35:50.123456789+01:00"},
                   {"kind", "companion.started"},
                   {"peerID", "p"},
                   {"summary", "t"}});
  Vendors none(nullptr, nullptr);
  auto a = formatEvents(one, true, none), b = formatEvents(other, true, none);
  // The summary column starts at the same place whatever the rows hold.
  EXPECT_EQ(a.find("SUMMARY"), b.find("SUMMARY"));
  auto rowA = a.substr(a.find('\n') + 1), rowB = b.substr(b.find('\n') + 1);
  EXPECT_EQ(rowA.find(" s\n"), rowB.find(" t\n"));
}

TEST(Format, ScanSummaryLine) {
  auto scan = protocol::JSON::parse(R"({"target":"10.0.0.2","open":[{"port":22,"connectMillis":1,
    "banner":"SSH-2.0-x"},{"port":443,"connectMillis":0,"tls":{"version":"TLS 1.0",
    "subjectCommonName":"nas","selfSigned":true,"expired":true}}],"closed":3,"durationMillis":9})");
  std::string out = formatScan(scan);
  EXPECT_NE(out.find("SSH-2.0-x"), std::string::npos);
  EXPECT_NE(out.find("TLS 1.0 CN=nas self-signed EXPIRED"), std::string::npos) << out;
  EXPECT_NE(out.find("2 open, 3 closed on 10.0.0.2 in 9 ms"), std::string::npos) << out;
}

}  // namespace
}  // namespace tessivar::client
