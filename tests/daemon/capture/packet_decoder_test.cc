// The packet decoder on frames built byte by byte: every link type it knows,
// IPv4 options and fragments, IPv6 extension headers, the DNS port rule,
// compression pointers and loops, and truncation at every byte.
#include "daemon/capture/packet_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "base/ip_text.h"
#include "tests/daemon/capture/packet_builder.h"

namespace tessivar {
namespace {

using namespace test;

// The defaults describe a packet in which nothing was recognised, so a case written with {}
// expects no layer at all.
struct Expect {
  NetworkLayer network = NetworkLayer::none;
  std::string src, dst;
  TransportLayer transport = TransportLayer::none;
  uint16_t srcPort = 0, dstPort = 0;
  // An empty list is not the same as nullopt: it stands for a DNS layer that was accepted but
  // holds no questions.
  std::optional<std::vector<std::string>> dnsNames;  // nullopt: no DNS layer
};

struct Case {
  std::string name;
  int linkType;
  Bytes bytes;
  Expect want;
};

// Copies each name out of its string_view before asking for the next, so the result does not
// depend on how long a view stays valid.
std::vector<std::string> namesOf(const DecodedPacket& p) {
  std::vector<std::string> out;
  DNSQuestionNames q(p);
  std::string_view n;
  while (q.next(n)) out.emplace_back(n);
  return out;
}

// Decodes a copy of exactly the packet's size on the heap, so that a read
// past the captured bytes shows under the address sanitizer.
DecodedPacket decodeExact(const Bytes& b, int linkType, std::unique_ptr<uint8_t[]>& keep) {
  // The buffer goes back to the caller through keep, so the bytes are still there when names are
  // read from the decoded packet later. An empty packet gets one byte of storage, but its span
  // still has length 0.
  keep = std::make_unique<uint8_t[]>(b.size() == 0 ? 1 : b.size());
  std::copy(b.begin(), b.end(), keep.get());
  return decodePacket(std::span<const uint8_t>(keep.get(), b.size()), linkType);
}

// Compares every field even after a mismatch, because all checks are EXPECT; the trace names the
// case that failed.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  std::unique_ptr<uint8_t[]> keep;
  DecodedPacket p = decodeExact(c.bytes, c.linkType, keep);
  EXPECT_EQ(p.network, c.want.network);
  // Without a network layer there are no addresses to turn into text, so the comparison is
  // skipped.
  if (p.network != NetworkLayer::none) {
    EXPECT_EQ(canonicalIPText(p.srcAddr, p.addrLen), c.want.src);
    EXPECT_EQ(canonicalIPText(p.dstAddr, p.addrLen), c.want.dst);
  }
  EXPECT_EQ(p.transport, c.want.transport);
  EXPECT_EQ(p.srcPort, c.want.srcPort);
  EXPECT_EQ(p.dstPort, c.want.dstPort);
  EXPECT_EQ(p.hasDNS(), c.want.dnsNames.has_value());
  if (c.want.dnsNames) {
    EXPECT_EQ(namesOf(p), *c.want.dnsNames);
  }
}

const auto v4 = NetworkLayer::ipv4;
const auto v6 = NetworkLayer::ipv6;
const auto kTCP = TransportLayer::tcp;
const auto kUDP = TransportLayer::udp;

// The IPv4 packet is 57 bytes: 20 of IP header, 8 of UDP header and 29 of DNS message. The message
// is a 12-byte header, a 13-byte name and 4 bytes of type and class.
Bytes dnsQueryV4() {
  return ipv4("192.168.1.20", "192.168.1.1", 17, udp(50000, 53, dnsQuery({"example.com"})));
}

TEST(PacketDecoder, LinkTypesAndLayers) {
  // The same two packets are wrapped in the different link layers, so those cases share two
  // expectations: the wrapping must not change what is found inside.
  const Bytes q = dnsQueryV4();
  const Bytes t6 = ipv6("fd77::1", "fd77::2", 6, tcp(40000, 443));
  const Expect dnsQ{
      v4, "192.168.1.20", "192.168.1.1", kUDP, 50000, 53, std::vector<std::string>{"example.com"}};
  const Expect tls6{v6, "fd77::1", "fd77::2", kTCP, 40000, 443, std::nullopt};
  // Some pairs differ in one detail. A total length of 0 is accepted, while 12, which is less than
  // the header itself, rejects the packet. A header length of 15 words claims 60 bytes where only
  // 24 exist. EtherType 0x0040 is a length (64), not a protocol. For IPv6, a broken or opaque
  // extension chain costs only the transport layer; the addresses are still expected. The
  // authentication header counts its length in 4-byte words minus 2, so its 1 means 12 bytes, not
  // the 16 that the other extension headers' rule would give.
  const std::vector<Case> cases = {
      {"ethernet ipv4 dns query", linktype::kEthernet, ether(0x0800, q), dnsQ},
      {"802.1Q tag", linktype::kEthernet, ether(0x0800, q, {0x8100}), dnsQ},
      {"QinQ tags", linktype::kEthernet, ether(0x0800, q, {0x88A8, 0x8100}), dnsQ},
      {"old QinQ tag", linktype::kEthernet, ether(0x86DD, t6, {0x9100}), tls6},
      {"ethernet ipv6 tcp", linktype::kEthernet, ether(0x86DD, t6), tls6},
      {"linux cooked", linktype::kLinuxSLL, sll(0x0800, q), dnsQ},
      {"linux cooked v2", linktype::kLinuxSLL2, sll2(0x86DD, t6), tls6},
      {"null loopback little-endian inet", linktype::kNull, nullHeader(2, false, q), dnsQ},
      {"null loopback big-endian inet6 (30)", linktype::kNull, nullHeader(30, true, t6), tls6},
      {"null loopback inet6 (24)", linktype::kNull, nullHeader(24, false, t6), tls6},
      {"null loopback inet6 (28)", linktype::kNull, nullHeader(28, false, t6), tls6},
      {"null loopback unknown family", linktype::kNull, nullHeader(7, false, q), {}},
      {"openbsd loopback", linktype::kLoop, nullHeader(2, true, q), dnsQ},
      {"raw ip (12)", linktype::kRawDLT, q, dnsQ},
      {"raw ip (14)", linktype::kRawDLTOpenBSD, t6, tls6},
      {"raw ip (101)", linktype::kRaw, t6, tls6},
      {"ipv4 link type", linktype::kIPv4, q, dnsQ},
      {"ipv6 link type", linktype::kIPv6, t6, tls6},
      {"ipv6 bytes under the ipv4 link type", linktype::kIPv4, t6, {}},
      {"unknown link type", 147, q, {}},
      {"arp", linktype::kEthernet, ether(0x0806, Bytes(28, 1)), {}},
      {"802.3 length field", linktype::kEthernet, ether(0x0040, Bytes(64, 0)), {}},
      {"ipv4 icmp",
       linktype::kRaw,
       ipv4("10.0.0.1", "10.0.0.2", 1, icmpEcho()),
       {v4, "10.0.0.1", "10.0.0.2", TransportLayer::icmpv4, 0, 0, std::nullopt}},
      {"ipv6 icmpv6",
       linktype::kRaw,
       ipv6("fe80::1", "ff02::1", 58, icmp6Echo()),
       {v6, "fe80::1", "ff02::1", TransportLayer::icmpv6, 0, 0, std::nullopt}},
      {"ipv4 gre",
       linktype::kRaw,
       ipv4("10.0.0.1", "10.0.0.2", 47, Bytes(8, 0)),
       {v4, "10.0.0.1", "10.0.0.2", TransportLayer::none, 0, 0, std::nullopt}},
      {"ipv4 options",
       linktype::kRaw,
       ipv4("10.0.0.1", "10.0.0.2", 6, tcp(1234, 80), {.options = {0x94, 4, 0, 0, 1, 1, 1, 0}}),
       {v4, "10.0.0.1", "10.0.0.2", kTCP, 1234, 80, std::nullopt}},
      {"tcp with options",
       linktype::kRaw,
       ipv4("10.0.0.1", "10.0.0.2", 6, tcp(1234, 80, {}, 8)),
       {v4, "10.0.0.1", "10.0.0.2", kTCP, 1234, 80, std::nullopt}},
      {"first fragment has ports",
       linktype::kRaw,
       ipv4("10.0.0.1", "10.0.0.2", 17, udp(5000, 53, dnsQuery({"a.test"})),
            {.moreFragments = true}),
       {v4, "10.0.0.1", "10.0.0.2", kUDP, 5000, 53, std::vector<std::string>{"a.test"}}},
      {"later fragment has none",
       linktype::kRaw,
       ipv4("10.0.0.1", "10.0.0.2", 17, udp(5000, 53, dnsQuery({"a.test"})), {.fragOffset = 185}),
       {v4, "10.0.0.1", "10.0.0.2", TransportLayer::none, 0, 0, std::nullopt}},
      {"ipv4 header length below 5",
       linktype::kRaw,
       ipv4("10.0.0.1", "10.0.0.2", 6, tcp(1, 2), {.ihlWords = 4}),
       {}},
      {"ipv4 header longer than the packet",
       linktype::kRaw,
       ipv4("10.0.0.1", "10.0.0.2", 6, Bytes(4, 0), {.ihlWords = 15}),
       {}},
      {"ipv4 total length below the header",
       linktype::kRaw,
       ipv4("10.0.0.1", "10.0.0.2", 6, tcp(1, 2), {.totalLength = 12}),
       {}},
      {"ipv4 total length 0 (offload)",
       linktype::kRaw,
       ipv4("10.0.0.1", "10.0.0.2", 6, tcp(1, 2), {.totalLength = 0}),
       {v4, "10.0.0.1", "10.0.0.2", kTCP, 1, 2, std::nullopt}},
      {"wrong ip version in the ipv4 slot",
       linktype::kEthernet,
       ether(0x0800, ipv4("10.0.0.1", "10.0.0.2", 6, tcp(1, 2), {.version = 5})),
       {}},
      {"ipv6 hop-by-hop, destination options, first fragment",
       linktype::kRaw,
       ipv6("fd00::1", "fd00::2", 0,
            ext6(60, 0, ext6(44, 1, frag6(17, 0, true, udp(7, 53, dnsQuery({"x.y"})))))),
       {v6, "fd00::1", "fd00::2", kUDP, 7, 53, std::vector<std::string>{"x.y"}}},
      {"ipv6 later fragment",
       linktype::kRaw,
       ipv6("fd00::1", "fd00::2", 44, frag6(17, 100, false, udp(7, 53, {}))),
       {v6, "fd00::1", "fd00::2", TransportLayer::none, 0, 0, std::nullopt}},
      {"ipv6 routing and authentication headers with no room for tcp",
       linktype::kRaw,
       ipv6("fd00::1", "fd00::2", 43, ext6(51, 2, Bytes{6, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})),
       {v6, "fd00::1", "fd00::2", TransportLayer::none, 0, 0, std::nullopt}},
      {"ipv6 authentication header then tcp",
       linktype::kRaw,
       ipv6("fd00::1", "fd00::2", 51,
            cat({Bytes{6, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, tcp(22, 50000)})),
       {v6, "fd00::1", "fd00::2", kTCP, 22, 50000, std::nullopt}},
      {"ipv6 extension chain runs off the end",
       linktype::kRaw,
       ipv6("fd00::1", "fd00::2", 0, Bytes{60, 3, 0, 0, 0, 0, 0, 0, 0, 0}),
       {v6, "fd00::1", "fd00::2", TransportLayer::none, 0, 0, std::nullopt}},
      {"ipv6 no next header",
       linktype::kRaw,
       ipv6("fd00::1", "fd00::2", 59, Bytes(8, 0)),
       {v6, "fd00::1", "fd00::2", TransportLayer::none, 0, 0, std::nullopt}},
      {"ipv6 encapsulated payload (esp)",
       linktype::kRaw,
       ipv6("fd00::1", "fd00::2", 50, Bytes(16, 0)),
       {v6, "fd00::1", "fd00::2", TransportLayer::none, 0, 0, std::nullopt}},
      {"ethernet padding after a short datagram", linktype::kEthernet,
       cat({ether(0x0800, dnsQueryV4()), Bytes(12, 0xEE)}), dnsQ},
  };
  for (const auto& c : cases) check(c);
}

// The payload is the same valid query each time, so the ports alone decide. Port 53 on either side
// is enough, except when the packet goes from 53 to 67, 68, 123, 546 or 547. Direction matters: 67
// to 53 counts as DNS, 53 to 67 does not.
TEST(PacketDecoder, DNSOnlyWherePort53Says) {
  const Bytes msg = dnsQuery({"printer.lan"});
  const std::vector<std::string> name = {"printer.lan"};
  struct PortCase {
    uint16_t src, dst;
    bool dns;
  };
  const std::vector<PortCase> cases = {
      {50000, 53, true},    {53, 50000, true},   {53, 80, true},      {53, 53, true},
      {67, 53, true},       {53, 67, false},     {53, 68, false},     {53, 123, false},
      {53, 546, false},     {53, 547, false},    {5353, 5353, false}, {53, 5353, true},
      {40000, 5353, false}, {40000, 443, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.src) + ">" + std::to_string(c.dst));
    // The rule is checked twice, by itself and through a whole packet, so that the decoder cannot
    // drift away from the function.
    EXPECT_EQ(udpPayloadIsDNS(c.src, c.dst), c.dns);
    const Bytes packet = ipv4("10.0.0.1", "10.0.0.2", 17, udp(c.src, c.dst, msg));
    auto p = decodePacket(packet, linktype::kRaw);
    EXPECT_EQ(p.hasDNS(), c.dns);
    if (c.dns) {
      EXPECT_EQ(namesOf(p), name);
    }
  }
  // DNS over TCP is never decoded.
  auto t = decodePacket(ipv4("10.0.0.1", "10.0.0.2", 6, tcp(40000, 53, msg)), linktype::kRaw);
  // The transport check shows that the packet was decoded as far as TCP, so the missing DNS layer
  // is not just a broken packet.
  EXPECT_EQ(t.transport, kTCP);
  EXPECT_FALSE(t.hasDNS());
}

// Compression pointers count from the start of msg, not of the packet, so the offsets in the tests
// below ignore the 28 bytes of headers added here.
Bytes udp53(const Bytes& msg) {
  return ipv4("10.0.0.1", "10.0.0.2", 17, udp(40000, 53, msg));
}

TEST(PacketDecoder, DNSNamesWithCompressionAndBrokenNames) {
  struct DNSCase {
    std::string name;
    Bytes msg;
    std::optional<std::vector<std::string>> want;
  };
  // Question 2 is "mail" + pointer to question 1's "example.com" (offset 16).
  Bytes compressed = dnsHeader(2);
  // The first name starts at offset 12. "www" and its length byte fill 12 to 15, so "example"
  // begins at 16, the target of the pointer in the second question.
  append(compressed, dnsName("www.example.com"));
  append(compressed, dnsQuestionTail());
  append(compressed, {4, 'm', 'a', 'i', 'l', 0xC0, 16});
  append(compressed, dnsQuestionTail());

  Bytes selfLoop = dnsHeader(1);
  // The pointer sits at offset 12 and leads to offset 12, so following it without a limit would
  // not end.
  append(selfLoop, {0xC0, 12});
  append(selfLoop, dnsQuestionTail());

  // Question 1 "a" + pointer to question 2; question 2 "b" + pointer to question 1.
  Bytes twoLoop = dnsHeader(2);
  // Each question is 8 bytes, which puts the second at offset 20. Each name adds a label before it
  // jumps, so a check for a pointer to itself alone would not catch this loop.
  append(twoLoop, {1, 'a', 0xC0, 20, 0, 1, 0, 1});  // offsets 12..19
  append(twoLoop, {1, 'b', 0xC0, 12, 0, 1, 0, 1});  // offsets 20..27

  Bytes forward = dnsHeader(1);
  // The question takes offsets 12 to 21, so "lan" starts at 22, after the only counted question.
  // Pointers are therefore not limited to earlier offsets.
  append(forward, {3, 'w', 'w', 'w', 0xC0, 22, 0, 1, 0, 1});  // points at "lan" below
  append(forward, dnsName("lan"));

  Bytes pointerPastEnd = dnsHeader(1);
  // The message is only 18 bytes long, so offset 200 lies outside it.
  append(pointerPastEnd, {0xC0, 200, 0, 1, 0, 1});

  Bytes reserved = dnsHeader(1);
  // The top two bits of 0x41 are 01, which is neither a plain label (00) nor a pointer (11).
  append(reserved, {0x41, 'x', 0, 0, 1, 0, 1});

  // 5 labels of 63 bytes: over 255 bytes.
  Bytes tooLong = dnsHeader(1);
  // Five times 64 bytes plus the root byte make 321. Each label is legal by itself, so only the
  // limit on the whole name can reject this one.
  for (int i = 0; i < 5; ++i) {
    tooLong.push_back(63);
    tooLong.insert(tooLong.end(), 63, 'a');
  }
  tooLong.push_back(0);
  append(tooLong, dnsQuestionTail());

  // 4 labels: 63+63+63+61 plus length octets and the root = 255 bytes: allowed.
  Bytes longest = dnsHeader(1);
  // 64 + 64 + 64 + 62 + 1 = 255 bytes on the wire. The text form is 253 characters, as it has
  // three dots and no length or root bytes.
  for (int len : {63, 63, 63, 61}) {
    longest.push_back(static_cast<uint8_t>(len));
    longest.insert(longest.end(), static_cast<size_t>(len), 'b');
  }
  longest.push_back(0);
  append(longest, dnsQuestionTail());
  std::string longestText = std::string(63, 'b') + "." + std::string(63, 'b') + "." +
                            std::string(63, 'b') + "." + std::string(61, 'b');

  Bytes rootQuestion = dnsHeader(1);
  // A lone zero byte is a valid name, the root, and is expected as an empty string rather than as
  // a missing DNS layer.
  append(rootQuestion, {0, 0, 2, 0, 1});

  Bytes missingType = dnsHeader(1);
  append(missingType, dnsName("short.test"));
  // Only the type is present; the two bytes of the class are missing.
  append(missingType, {0, 1});

  Bytes badAnswer = dnsReply("ok.test", "10.1.1.1");
  // The answer still announces 4 bytes of address but has 2. The UDP and IP lengths are computed
  // later from the shortened message, so only the DNS parsing can notice.
  badAnswer.resize(badAnswer.size() - 2);  // answer data cut short

  Bytes moreQuestionsThanPresent = dnsQuery({"one.test"});
  // Byte 5 is the low byte of the question count, which now says 2 while one question follows.
  moreQuestionsThanPresent[5] = 2;

  // One bad part drops the whole DNS layer: "more questions than present" and "answer cut short"
  // both hold a good first question, yet expect nullopt and not a partial list. The 11-byte
  // message is one byte short of a DNS header.
  const std::vector<DNSCase> cases = {
      {"compression pointer", compressed,
       std::vector<std::string>{"www.example.com", "mail.example.com"}},
      {"reply with answer pointing at the question", dnsReply("ok.test", "10.1.1.1"),
       std::vector<std::string>{"ok.test"}},
      {"pointer to itself", selfLoop, std::nullopt},
      {"two names pointing at each other", twoLoop, std::nullopt},
      {"forward pointer", forward, std::vector<std::string>{"www.lan"}},
      {"pointer past the end", pointerPastEnd, std::nullopt},
      {"reserved label type", reserved, std::nullopt},
      {"name over 255 bytes", tooLong, std::nullopt},
      {"name of exactly 255 bytes", longest, std::vector<std::string>{longestText}},
      {"root name", rootQuestion, std::vector<std::string>{""}},
      {"question without its type and class", missingType, std::nullopt},
      {"answer cut short", badAnswer, std::nullopt},
      {"more questions than present", moreQuestionsThanPresent, std::nullopt},
      {"header only", dnsHeader(0), std::vector<std::string>{}},
      {"shorter than a header", Bytes(11, 0), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<uint8_t[]> keep;
    auto p = decodeExact(udp53(c.msg), linktype::kRaw, keep);
    // A broken message costs only the DNS layer; UDP must still be reported.
    EXPECT_EQ(p.transport, kUDP);
    ASSERT_EQ(p.hasDNS(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(namesOf(p), *c.want);
    }
  }
}

// Every prefix of a frame decodes without reading past it, and each layer
// appears exactly from the length that holds it whole.
TEST(PacketDecoder, TruncatedAtEveryByte) {
  struct Frame {
    std::string name;
    int linkType;
    Bytes bytes;
    // The shortest captured length at which each layer must appear. One byte less and it must be
    // absent.
    size_t networkFrom, transportFrom, dnsFrom;  // SIZE_MAX: never
  };
  const size_t never = SIZE_MAX;
  const Bytes q = dnsQueryV4();  // 20 + 8 + 29
  const Bytes six = ipv6("fd00::1", "fd00::2", 0, ext6(17, 0, udp(9, 53, dnsQuery({"v6.test"}))));
  // The sums are link header plus the layers up to the end of the one in question. The tagged
  // Ethernet frame shows its network layer from 18 + 20 = 38 bytes, UDP from 46 and DNS from 75,
  // its full size. The TCP frame has a 24-byte TCP header, so the transport appears only at 4 +
  // 44, with the options complete.
  const std::vector<Frame> frames = {
      {"ethernet/ipv4/udp/dns", linktype::kEthernet, ether(0x0800, q, {0x8100}), 18 + 20, 18 + 28,
       18 + q.size()},
      {"sll2/ipv6/hop-by-hop/udp/dns", linktype::kLinuxSLL2, sll2(0x86DD, six), 20 + 40,
       20 + 48 + 8, 20 + six.size()},
      {"null/ipv4/tcp", linktype::kNull,
       nullHeader(2, false, ipv4("10.0.0.1", "10.0.0.2", 6, tcp(1, 2, {}, 6))), 4 + 20, 4 + 44,
       never},
      {"sll/ipv4/icmp", linktype::kLinuxSLL,
       sll(0x0800, ipv4("10.0.0.1", "10.0.0.2", 1, icmpEcho())), 16 + 20, 16 + 28, never},
  };
  for (const auto& f : frames) {
    // Runs from the empty frame up to and including the whole one. The IP length fields are not
    // adjusted, so a header that announces more than was captured must still be accepted.
    for (size_t n = 0; n <= f.bytes.size(); ++n) {
      SCOPED_TRACE(f.name + " cut at " + std::to_string(n));
      Bytes cut(f.bytes.begin(), f.bytes.begin() + static_cast<long>(n));
      std::unique_ptr<uint8_t[]> keep;
      auto p = decodeExact(cut, f.linkType, keep);
      // Comparing two booleans checks both directions: a layer that appears too early fails just
      // like one that is missing.
      EXPECT_EQ(p.network != NetworkLayer::none, n >= f.networkFrom);
      EXPECT_EQ(p.transport != TransportLayer::none, n >= f.transportFrom);
      EXPECT_EQ(p.hasDNS(), n >= f.dnsFrom);
      std::string_view name;
      DNSQuestionNames names(p);
      // The names themselves don't matter here. The loop makes the iterator walk all it can reach,
      // also on packets without DNS, so that it must stop by itself and stay inside the exact-size
      // buffer.
      while (names.next(name)) {
      }
    }
  }
}

// The raw IP link types 12 and 14 vary between systems, while 101 is the value capture files use
// for raw IP. Ethernet and cooked v2 keep their numbers.
TEST(PacketDecoder, FileLinkTypeStoresRawIPAs101) {
  EXPECT_EQ(fileLinkType(linktype::kEthernet), 1u);
  EXPECT_EQ(fileLinkType(linktype::kRawDLT), 101u);
  EXPECT_EQ(fileLinkType(linktype::kRawDLTOpenBSD), 101u);
  EXPECT_EQ(fileLinkType(linktype::kLinuxSLL2), 276u);
}

}  // namespace
}  // namespace tessivar
