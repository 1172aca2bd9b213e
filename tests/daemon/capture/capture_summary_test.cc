// The capture summary: protocol naming from ports, the DNS counting rules,
// talkers and flows with their caps and tie orders, the summary's cuts and
// its JSON, and that observing a packet allocates nothing.
#include "daemon/capture/capture_summary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <new>

#include "tests/daemon/capture/packet_builder.h"

// Counts heap allocations while a test asks for it.
namespace {
// Both counters get their values by constant initialisation, so the replaced new can read them
// even for allocations made before main.
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
}  // namespace

// Replaces the global new for the whole test program; array new reaches it too, since the standard
// array form forwards to it. A request for 0 bytes becomes 1 because malloc(0) may return null,
// which would be taken for failure.
void* operator new(size_t n) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1);
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// Has to count for itself, as it goes straight to malloc instead of through the throwing form.
// Failure comes back as null.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1);
  return std::malloc(n == 0 ? 1 : n);
}

// The replacement new takes its memory from malloc, so free is its match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace tessivar {
namespace {

using namespace test;
using Clock = std::chrono::system_clock;

const Clock::time_point kT0 = Clock::time_point(std::chrono::seconds(1'765'000'000));

Bytes eth4(const std::string& src, const std::string& dst, uint8_t proto, const Bytes& l4) {
  return ether(0x0800, ipv4(src, dst, proto, l4));
}

// Each call of see moves the clock on by one millisecond, so packet n, counted from 0, is stamped
// kT0 + n ms. The flow test relies on this for first and last times.
struct Fixture {
  CaptureAccumulator acc;
  int tick = 0;
  void see(const Bytes& b, int linkType = linktype::kEthernet) {
    acc.observe(b, linkType, kT0 + std::chrono::milliseconds(tick++));
  }
  CaptureSummary summary() {
    auto s = acc.summary();
    // ASSERT cannot be used in a function that returns a value, so a missing summary is recorded
    // as a failure and an empty one is returned instead of dereferencing nothing.
    EXPECT_TRUE(s.has_value());
    return s ? *s : CaptureSummary{};
  }
};

std::map<std::string, int64_t> protocolsOf(const CaptureSummary& s) {
  return {s.protocols.begin(), s.protocols.end()};
}

// Matches one direction only: a reply has addresses and ports swapped and needs its own key. The
// result points into s, so s must outlive it; null means no such flow.
const CaptureFlow* findFlow(const CaptureSummary& s, const std::string& key) {
  for (const auto& f : s.flows) {
    if (f.srcIP + ":" + std::to_string(f.srcPort) + ">" + f.dstIP + ":" +
            std::to_string(f.dstPort) + "/" + f.proto ==
        key) {
      return &f;
    }
  }
  return nullptr;
}

TEST(ClassifyPorts, Table) {
  struct Case {
    TransportLayer proto;
    uint16_t src, dst;
    std::string want;
  };
  const auto T = TransportLayer::tcp;
  const auto U = TransportLayer::udp;
  // When both ports are known the destination decides: 1900 to 5353 is mdns and the reverse is
  // ssdp. A source port can name the protocol towards 50000, as 8080 does, but not towards 22, so
  // 80 to 22 stays tcp while 22 to 80 is http. For port 443 the transport chooses between quic and
  // tls.
  const std::vector<Case> cases = {
      {U, 50000, 53, "dns"},    {U, 53, 50000, "dns"},    {U, 68, 67, "dhcp"},
      {U, 67, 68, "dhcp"},      {T, 50000, 80, "http"},   {T, 8080, 50000, "http"},
      {T, 50000, 8000, "http"}, {U, 123, 123, "ntp"},     {U, 50000, 443, "quic"},
      {T, 50000, 443, "tls"},   {T, 443, 50000, "tls"},   {U, 443, 50000, "quic"},
      {U, 1900, 5353, "mdns"},  {U, 5353, 1900, "ssdp"},  {U, 50000, 1900, "ssdp"},
      {U, 5353, 5353, "mdns"},  {T, 40000, 50000, "tcp"}, {U, 40000, 50000, "udp"},
      {T, 22, 50000, "tcp"},    {T, 22, 80, "http"},      {T, 80, 22, "tcp"},
      {U, 53, 80, "http"},      {T, 1023, 50000, "tcp"},  {T, 50000, 1024, "tcp"},
      {U, 1024, 53, "dns"},     {T, 8080, 443, "tls"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.src) + ">" + std::to_string(c.dst));
    EXPECT_EQ(protocolNameText(classifyPorts(c.proto, c.src, c.dst)), c.want);
  }
}

TEST(CaptureSummary, NothingObservedGivesNoSummary) {
  CaptureAccumulator acc;
  EXPECT_FALSE(acc.summary().has_value());
}

TEST(CaptureSummary, NonIPFramesCountAsOtherOnly) {
  Fixture f;
  // EtherType 0x0806 is ARP, so no IP address is read and no talker or flow arises. Three of these
  // and the short frame make 4.
  for (int i = 0; i < 3; ++i) f.see(ether(0x0806, Bytes(28, 0)));
  f.see(Bytes{1, 2, 3});  // shorter than an Ethernet header
  auto s = f.summary();
  EXPECT_EQ(protocolsOf(s), (std::map<std::string, int64_t>{{"other", 4}}));
  EXPECT_TRUE(s.topTalkers.empty());
  EXPECT_TRUE(s.dnsQueries.empty());
  EXPECT_TRUE(s.flows.empty());
  auto j = s.toJSON();
  EXPECT_EQ(j.dump(), R"({"protocols":{"other":4}})");
}

TEST(CaptureSummary, DNSQueryAndReply) {
  Fixture f;
  const Bytes q =
      eth4("192.168.1.20", "192.168.1.1", 17, udp(50000, 53, dnsQuery({"example.com"})));
  const Bytes r = eth4("192.168.1.1", "192.168.1.20", 17,
                       udp(53, 50000, dnsReply("example.com", "93.184.216.34")));
  f.see(q);
  f.see(r);
  auto s = f.summary();
  EXPECT_EQ(protocolsOf(s), (std::map<std::string, int64_t>{{"dns", 2}}));
  EXPECT_EQ(s.dnsQueries, std::vector<std::string>{"example.com"});
  ASSERT_EQ(s.topTalkers.size(), 2u);
  // Each packet credits both its source and its destination, so both hosts carry the query and the
  // reply: 2 packets and the sum of both lengths.
  const int64_t total = static_cast<int64_t>(q.size() + r.size());
  for (const auto& t : s.topTalkers) {
    EXPECT_EQ(t.packets, 2);
    EXPECT_EQ(t.bytes, total);
  }
  // Equal bytes: ascending address text.
  EXPECT_EQ(s.topTalkers[0].endpoint, "192.168.1.1");
  const CaptureFlow* out = findFlow(s, "192.168.1.20:50000>192.168.1.1:53/udp");
  const CaptureFlow* back = findFlow(s, "192.168.1.1:53>192.168.1.20:50000/udp");
  ASSERT_NE(out, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(out->l7, "dns");
  EXPECT_EQ(back->l7, "dns");
  EXPECT_EQ(out->packets, 1);
  EXPECT_EQ(out->bytes, static_cast<int64_t>(q.size()));
  EXPECT_EQ(back->bytes, static_cast<int64_t>(r.size()));
  // The reply is larger, so its flow comes first.
  EXPECT_EQ(&s.flows[0], back);
}

// Each row: packets observed, and the protocol counts and names they leave.
TEST(CaptureSummary, ProtocolCountsTable) {
  struct Case {
    std::string name;
    std::vector<Bytes> packets;
    std::map<std::string, int64_t> protocols;
    std::vector<std::string> names;
  };
  // Shared by the rows so that ports and transport make the difference. It is 29 bytes long, 12 of
  // header, 13 for the encoded lookup.test and 4 for type and class, which is the length prefix in
  // the TCP row.
  const Bytes msg = dnsQuery({"lookup.test"});
  // The port name and a DNS message found in UDP are judged separately. From 53 to 80 both http
  // and dns are counted; towards 5353 only mdns is counted, yet the queried name is kept; towards
  // 68 or 123 neither a dns count nor a name results.
  const std::vector<Case> cases = {
      {"dns message from 53 to 80 counts as http and dns",
       {eth4("10.0.0.1", "10.0.0.2", 17, udp(53, 80, msg))},
       {{"http", 1}, {"dns", 1}},
       {"lookup.test"}},
      {"dns over tcp counts once and names nothing",
       {eth4("10.0.0.1", "10.0.0.2", 6, tcp(40000, 53, cat({Bytes{0, 29}, msg})))},
       {{"dns", 1}},
       {}},
      {"mdns names nothing",
       {eth4("10.0.0.1", "224.0.0.251", 17, udp(5353, 5353, msg))},
       {{"mdns", 1}},
       {}},
      {"dns from 53 towards the mdns port counts once",
       {eth4("10.0.0.1", "10.0.0.2", 17, udp(53, 5353, msg))},
       {{"mdns", 1}},
       {"lookup.test"}},
      {"quic, tls, http, ssdp",
       {eth4("10.0.0.1", "10.0.0.2", 17, udp(50000, 443, {})),
        eth4("10.0.0.1", "10.0.0.2", 6, tcp(50000, 443)),
        eth4("10.0.0.2", "10.0.0.1", 6, tcp(8080, 50000)),
        eth4("10.0.0.1", "239.255.255.250", 17, udp(50000, 1900, {}))},
       {{"quic", 1}, {"tls", 1}, {"http", 1}, {"ssdp", 1}},
       {}},
      {"dhcp and ntp replies from 53 are not dns",
       {eth4("10.0.0.1", "10.0.0.2", 17, udp(53, 68, msg)),
        eth4("10.0.0.1", "10.0.0.2", 17, udp(53, 123, msg))},
       {{"dhcp", 1}, {"ntp", 1}},
       {}},
      {"icmp, icmpv6, gre, bare ports",
       {eth4("10.0.0.1", "10.0.0.2", 1, icmpEcho()),
        ether(0x86DD, ipv6("fd00::1", "fd00::2", 58, icmp6Echo())),
        eth4("10.0.0.1", "10.0.0.2", 47, Bytes(4, 0)),
        eth4("10.0.0.1", "10.0.0.2", 6, tcp(40000, 50000)),
        eth4("10.0.0.1", "10.0.0.2", 17, udp(40000, 50000, {}))},
       {{"icmp", 2}, {"ip", 1}, {"tcp", 1}, {"udp", 1}},
       {}},
      {"truncated tcp header counts as ip",
       {[] {
         // Shortens the packet after it is built, so the IP header still announces TCP while the
         // end of the TCP header is missing. That counts as ip, not tcp.
         Bytes b = eth4("10.0.0.1", "10.0.0.2", 6, tcp(1, 2));
         b.resize(b.size() - 4);
         return b;
       }()},
       {{"ip", 1}},
       {}},
      {"a malformed dns message counts by its ports only",
       {eth4("10.0.0.1", "10.0.0.2", 17, udp(40000, 53, Bytes{1, 2, 3}))},
       {{"dns", 1}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (const auto& p : c.packets) f.see(p);
    auto s = f.summary();
    EXPECT_EQ(protocolsOf(s), c.protocols);
    EXPECT_EQ(s.dnsQueries, c.names);
  }
}

// Source and destination are each credited even when they are the same address, so one packet
// gives a single talker with 2 packets and twice the bytes.
TEST(CaptureSummary, SameSourceAndDestinationCountsTwice) {
  Fixture f;
  const Bytes b = eth4("10.9.9.9", "10.9.9.9", 17, udp(1000, 2000, Bytes(10, 0)));
  f.see(b);
  auto s = f.summary();
  ASSERT_EQ(s.topTalkers.size(), 1u);
  EXPECT_EQ(s.topTalkers[0].packets, 2);
  EXPECT_EQ(s.topTalkers[0].bytes, 2 * static_cast<int64_t>(b.size()));
}

TEST(CaptureSummary, TalkersCapAndTieOrder) {
  Fixture f;
  // 10.0.0.9 and 10.0.0.10 with equal bytes: text order puts .10 first.
  f.see(eth4("10.0.0.9", "10.0.0.10", 1, icmpEcho()));
  // 1100 more distinct endpoints, each as a source towards 10.0.0.9.
  for (int i = 0; i < 1100; ++i) {
    f.see(eth4("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1), "10.0.0.9", 1,
               icmpEcho()));
  }
  EXPECT_EQ(f.acc.talkerCount(), kMaxCaptureTalkers);
  // An endpoint past the cap is not counted; existing ones keep counting.
  const std::string late = "10.1.4.100";  // i = 1099
  f.see(eth4(late, "10.0.0.10", 1, icmpEcho()));
  auto s = f.summary();
  ASSERT_EQ(s.topTalkers.size(), kSummaryTalkers);
  EXPECT_EQ(s.topTalkers[0].endpoint, "10.0.0.9");
  EXPECT_EQ(s.topTalkers[0].packets, 1 + 1100);
  for (const auto& t : s.topTalkers) EXPECT_NE(t.endpoint, late);

  Fixture tie;
  tie.see(eth4("10.0.0.9", "10.0.0.10", 1, icmpEcho()));
  auto ts = tie.summary();
  ASSERT_EQ(ts.topTalkers.size(), 2u);
  EXPECT_EQ(ts.topTalkers[0].endpoint, "10.0.0.10");
  EXPECT_EQ(ts.topTalkers[1].endpoint, "10.0.0.9");
}

TEST(CaptureSummary, FlowsCapSortAndTimes) {
  Fixture f;
  for (int i = 0; i < 520; ++i) {
    f.see(eth4("10.0.0.1", "10.0.0.2", 17, udp(static_cast<uint16_t>(20000 + i), 9999, {})));
  }
  EXPECT_EQ(f.acc.flowCount(), kMaxCaptureFlows);
  // A dropped flow stays dropped; an existing one keeps counting and grows.
  f.see(eth4("10.0.0.1", "10.0.0.2", 17, udp(20519, 9999, {})));
  // The 100 payload bytes put this flow on top. It is packet 521, counted from 0, after the 520 of
  // the loop and the dropped one, hence lastSeen at 521 ms.
  const Bytes big = eth4("10.0.0.1", "10.0.0.2", 17, udp(20005, 9999, Bytes(100, 0)));
  f.see(big);
  auto s = f.summary();
  ASSERT_EQ(s.flows.size(), kSummaryFlows);
  EXPECT_EQ(s.flows[0].srcPort, 20005);
  EXPECT_EQ(s.flows[0].packets, 2);
  EXPECT_EQ(s.flows[0].firstSeen, protocol::localTime(kT0 + std::chrono::milliseconds(5)));
  EXPECT_EQ(s.flows[0].lastSeen, protocol::localTime(kT0 + std::chrono::milliseconds(521)));
  // The rest have equal bytes: earliest first.
  for (size_t i = 1; i < s.flows.size(); ++i) {
    // Flow 20005 has moved to the front, so the others skip it: i = 5 expects 20004 and i = 6
    // expects 20006.
    EXPECT_EQ(s.flows[i].srcPort, 20000 + (i - 1 < 5 ? i - 1 : i)) << i;
  }
  EXPECT_EQ(findFlow(s, "10.0.0.1:20519>10.0.0.2:9999/udp"), nullptr);
  EXPECT_EQ(s.flows[1].l7, "udp");
  EXPECT_EQ(s.flows[1].proto, "udp");
}

TEST(CaptureSummary, DNSNamesKeepTheFirst24AndReportTheFirst8Alphabetically) {
  Fixture f;
  // 30 names arriving in reverse alphabetical order: n29 .. n00.
  for (int i = 29; i >= 0; --i) {
    // Zero padding makes alphabetical order equal numeric order. The remembered names fill up in
    // order of arrival, so n05 to n00 are lost although they would sort first.
    std::string name = "n" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".test";
    f.see(eth4("10.0.0.1", "10.0.0.53", 17, udp(40000, 53, dnsQuery({name}))));
    f.see(eth4("10.0.0.1", "10.0.0.53", 17, udp(40000, 53, dnsQuery({name}))));  // repeats once
  }
  EXPECT_EQ(f.acc.dnsNameCount(), kMaxCaptureDNSNames);
  auto s = f.summary();
  // Remembered: n29..n06; reported: the 8 first of those alphabetically.
  EXPECT_EQ(s.dnsQueries,
            (std::vector<std::string>{"n06.test", "n07.test", "n08.test", "n09.test", "n10.test",
                                      "n11.test", "n12.test", "n13.test"}));
  // Repeats and names past the cap still count as packets: 30 names sent twice make 60.
  EXPECT_EQ(protocolsOf(s), (std::map<std::string, int64_t>{{"dns", 60}}));
}

TEST(CaptureSummary, IPv6AndMappedAddressText) {
  Fixture f;
  f.see(ether(0x86DD, ipv6("fd77::1", "::ffff:10.0.0.7", 17, udp(40000, 50000, {}))));
  f.see(eth4("10.0.0.7", "10.0.0.8", 17, udp(40000, 50000, {})));
  auto s = f.summary();
  std::map<std::string, int64_t> packets;
  for (const auto& t : s.topTalkers) packets[t.endpoint] = t.packets;
  // The mapped address is the same endpoint as the IPv4 one.
  EXPECT_EQ(packets,
            (std::map<std::string, int64_t>{{"fd77::1", 1}, {"10.0.0.7", 2}, {"10.0.0.8", 1}}));
  EXPECT_NE(findFlow(s, "fd77::1:40000>10.0.0.7:50000/udp"), nullptr);
}

TEST(CaptureSummary, JSONShape) {
  Fixture f;
  f.see(eth4("192.168.1.20", "192.168.1.1", 17, udp(50000, 53, dnsQuery({"a.test"}))));
  auto j = f.summary().toJSON();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"protocols", "topTalkers", "dnsQueries", "flows"}));
  const auto& flow = j["flows"][0];
  keys.clear();
  for (auto it = flow.begin(); it != flow.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"srcIP", "dstIP", "srcPort", "dstPort", "proto", "l7",
                                            "packets", "bytes", "firstSeen", "lastSeen"}));
  EXPECT_EQ(flow["firstSeen"], protocol::formatRFC3339Nano(protocol::localTime(kT0)));
  EXPECT_EQ(j["topTalkers"][0].dump(), R"({"endpoint":"192.168.1.1","packets":1,"bytes":)" +
                                           std::to_string(14 + 20 + 8 + 24) + "}");
}

TEST(CaptureSummary, ObservingAllocatesNothing) {
  CaptureAccumulator acc;
  std::vector<Bytes> packets;
  // The packets are built before counting starts, so their own allocations stay out of the total.
  // The host names are too long for a string's inline buffer, so copying one into a std::string
  // would show up as an allocation.
  for (int i = 0; i < 40; ++i) {
    const std::string host = "10.2.0." + std::to_string(i + 1);
    packets.push_back(
        eth4(host, "10.2.1.1", 17,
             udp(static_cast<uint16_t>(30000 + i), 53,
                 dnsQuery({"a-rather-long-host-name-" + std::to_string(i) + ".example"}))));
    packets.push_back(ether(0x86DD, ipv6("fd00::" + std::to_string(i + 1), "fd00::ff", 6,
                                         tcp(static_cast<uint16_t>(40000 + i), 443))));
    packets.push_back(eth4(host, "10.2.1.1", 1, icmpEcho()));
  }
  gAllocations = 0;
  gCounting = true;
  for (const auto& p : packets) acc.observe(p, linktype::kEthernet);
  // Counting stops before the checks, since the test framework may allocate.
  gCounting = false;
  EXPECT_EQ(gAllocations.load(), 0);
  EXPECT_EQ(acc.dnsNameCount(), kMaxCaptureDNSNames);
  // The 40 UDP and 40 TCP packets each open a flow; the ICMP ones have no ports and open none.
  EXPECT_EQ(acc.flowCount(), 80u);
}

}  // namespace
}  // namespace tessivar
