// rtnetlink decoding from hand-built byte buffers: message and attribute
// walks, neighbour, link, address and default-route messages, and what
// malformed input does (it must never crash nor produce an entry the bytes do
// not hold).
#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cstring>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "platform/linux/interfaces.h"
#include "platform/linux/neighbors.h"
#include "platform/linux/routes.h"
#include "platform/linux/rtnetlink.h"
#include "tests/support/platform_print.h"

namespace tessivar::platform {
namespace {

using Buf = std::vector<uint8_t>;

// Copies the object's memory as it lies, in the machine's own byte order, which is how netlink
// headers travel between kernel and process. T has to be trivially copyable for the memcpy to be
// valid.
template <class T>
Buf bytesOf(const T& v) {
  Buf b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// Netlink aligns headers and attributes to 4 bytes. The zeros added here are not counted in any
// length field, so a walker has to round lengths up itself to find the next item.
void pad4(Buf& b) {
  while (b.size() % 4 != 0) b.push_back(0);
}

// rta_len covers the 4-byte header and the value but not the padding: a 6-byte hardware address
// gives rta_len 10 in a block of 12 bytes.
Buf attr(uint16_t type, const Buf& value) {
  rtattr a{};
  a.rta_len = static_cast<uint16_t>(RTA_LENGTH(value.size()));
  a.rta_type = type;
  Buf b = bytesOf(a);
  b.insert(b.end(), value.begin(), value.end());
  pad4(b);
  return b;
}

// Lays out what follows the nlmsghdr: the family-specific header, padded, and then the attributes
// in the order given. Each attribute from attr() is already padded, so joining them keeps every
// one aligned.
template <class H>
Buf payload(const H& header, std::initializer_list<Buf> attrs) {
  Buf b = bytesOf(header);
  pad4(b);
  for (const auto& a : attrs) b.insert(b.end(), a.begin(), a.end());
  return b;
}

// nlmsg_len counts the 16-byte header and the unpadded body, so a body of 3 bytes gives 19 while
// the buffer holds 20.
Buf message(uint16_t type, const Buf& body, uint32_t seq = 1) {
  nlmsghdr h{};
  h.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(body.size()));
  h.nlmsg_type = type;
  h.nlmsg_seq = seq;
  Buf b = bytesOf(h);
  b.insert(b.end(), body.begin(), body.end());
  pad4(b);
  return b;
}

// Returns the four bytes in network order. A mistyped literal is reported as a test failure, but
// the function still returns its zero-filled buffer, since a fatal assertion cannot be used in a
// function that returns a value.
Buf ip4(const char* text) {
  Buf b(4);
  EXPECT_EQ(inet_pton(AF_INET, text, b.data()), 1) << text;
  return b;
}

Buf ip6(const char* text) {
  Buf b(16);
  EXPECT_EQ(inet_pton(AF_INET6, text, b.data()), 1) << text;
  return b;
}

// Adds the terminating NUL that the kernel sends with string attributes such as IFLA_IFNAME; the
// decoded name must come out without it.
Buf text(const std::string& s) {
  Buf b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// Host byte order, unlike the addresses from ip4() and ip6(): the kernel sends integers such as an
// MTU, an interface index or a metric that way.
Buf u32(uint32_t v) {
  return bytesOf(v);
}

ndmsg neighHeader(int family, int ifindex, uint16_t state) {
  ndmsg h{};
  h.ndm_family = static_cast<uint8_t>(family);
  h.ndm_ifindex = ifindex;
  h.ndm_state = state;
  return h;
}

// The index-to-name lookup handed to the neighbour decoder. An index outside the map, such as 99,
// gives an empty name, which must not make the decoder drop the entry.
std::string nameOf(int64_t index) {
  static const std::map<int64_t, std::string> names = {{1, "lo"}, {2, "eth0"}, {7, "veth7"}};
  auto it = names.find(index);
  return it == names.end() ? "" : it->second;
}

// Points into the buffer without owning it, so the buffer has to outlive the view. A temporary
// passed directly within one call expression lives until that full expression ends.
rtnetlink::Bytes view(const Buf& b) {
  return rtnetlink::Bytes(b.data(), b.size());
}

TEST(RtnetlinkWalk, SplitsMessagesAndStopsAtABadLength) {
  // The 3-byte body makes the length 19, so the second message starts at offset 20. A walker that
  // steps by the raw length would read its header one byte early.
  Buf a = message(RTM_NEWNEIGH, Buf{1, 2, 3}, 5);
  Buf b = message(NLMSG_DONE, Buf(4, 0), 6);
  Buf both = a;
  both.insert(both.end(), b.begin(), b.end());
  auto msgs = rtnetlink::splitMessages(view(both));
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].type, RTM_NEWNEIGH);
  EXPECT_EQ(msgs[0].seq, 5u);
  EXPECT_EQ(Buf(msgs[0].payload.begin(), msgs[0].payload.end()), (Buf{1, 2, 3}));
  EXPECT_EQ(msgs[1].type, NLMSG_DONE);

  // A second header that claims more than is left is dropped, not read past.
  Buf cut(both.begin(), both.end() - 2);
  // Each message takes 20 bytes. With 2 cut from the end, the second header still claims 20 while
  // only 18 are left; the first is untouched and has to survive.
  EXPECT_EQ(rtnetlink::splitMessages(view(cut)).size(), 1u);
  // A length below the header size ends the walk at once.
  Buf tiny = a;
  // On a little-endian machine this sets nlmsg_len to 4, less than the 16-byte header. Besides
  // being invalid, a length of zero or close to it could keep a walk from moving forward.
  tiny[0] = 4, tiny[1] = tiny[2] = tiny[3] = 0;
  EXPECT_TRUE(rtnetlink::splitMessages(view(tiny)).empty());
}

TEST(RtnetlinkWalk, AttributesClearTheNestedBitAndStopAtAnOverlongOne) {
  // The kernel may mark an attribute's type with NLA_F_NESTED. Here the flag sits on a plain
  // NDA_DST so that the test can see it removed: with the bit left in, no comparison against
  // NDA_DST would match.
  Buf p = payload(neighHeader(AF_INET, 1, 0),
                  {attr(NDA_DST | NLA_F_NESTED, ip4("10.0.0.1")), attr(NDA_LLADDR, Buf(6, 1))});
  auto attrs = rtnetlink::parseAttributes(view(p), sizeof(ndmsg));
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs[0].type, NDA_DST);
  EXPECT_EQ(attrs[0].value.size(), 4u);

  // Make the second attribute claim 200 bytes: only the first survives.
  size_t second = NLMSG_ALIGN(sizeof(ndmsg)) + RTA_SPACE(4);
  // The offset is 12 for the ndmsg plus 8 for the first attribute, so 20, the low byte of the
  // second rta_len on a little-endian machine. The length goes from 10 to 200 in a payload of 32
  // bytes.
  p[second] = 200;
  attrs = rtnetlink::parseAttributes(view(p), sizeof(ndmsg));
  ASSERT_EQ(attrs.size(), 1u);
  EXPECT_EQ(attrs[0].type, NDA_DST);
  // A header size beyond the payload yields nothing.
  EXPECT_TRUE(rtnetlink::parseAttributes(view(p), p.size() + 4).empty());
}

// The state is a bit mask, so several bits can be set at once. NUD_STALE | NUD_PERMANENT gives
// "stale" because its bit is lower; NUD_NOARP is lower than NUD_PERMANENT too, but has no word, so
// the search goes on to "permanent".
TEST(NeighborStateWord, LowestKnownBitWins) {
  struct Case {
    uint16_t state;
    const char* word;
  } cases[] = {
      {NUD_INCOMPLETE, "incomplete"},
      {NUD_REACHABLE, "reachable"},
      {NUD_STALE, "stale"},
      {NUD_DELAY, "delay"},
      {NUD_PROBE, "probe"},
      {NUD_FAILED, "failed"},
      {NUD_PERMANENT, "permanent"},
      {NUD_NOARP, ""},
      {NUD_NONE, ""},
      {0x100, ""},  // a bit this code does not know
      {NUD_STALE | NUD_PERMANENT, "stale"},
      {NUD_NOARP | NUD_PERMANENT, "permanent"},
  };
  for (const auto& c : cases) EXPECT_EQ(neighborStateWord(c.state), c.word) << c.state;
}

TEST(DecodeNeighbor, MapsAnIPv4Entry) {
  Buf p = payload(neighHeader(AF_INET, 2, NUD_REACHABLE),
                  {attr(NDA_DST, ip4("192.168.1.1")),
                   attr(NDA_LLADDR, Buf{0x00, 0x11, 0x22, 0x0a, 0xBB, 0xcc})});
  auto n = decodeNeighborMessage(view(p), AF_INET, nameOf);
  ASSERT_TRUE(n.has_value());
  // The bytes 0x0a and 0xBB pin the format: two digits for each byte, in lower case. The name
  // "eth0" comes from index 2 through nameOf.
  EXPECT_EQ(*n, (Neighbor{"192.168.1.1", "00:11:22:0a:bb:cc", "eth0", "reachable"}));
}

TEST(DecodeNeighbor, MapsAnIPv6EntryWithoutZone) {
  Buf p = payload(neighHeader(AF_INET6, 7, NUD_STALE),
                  {attr(NDA_DST, ip6("fe80::1c2b:3cff:fe4d:5e6f")),
                   attr(NDA_LLADDR, Buf{0x1e, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f})});
  auto n = decodeNeighborMessage(view(p), AF_INET6, nameOf);
  ASSERT_TRUE(n.has_value());
  // The link-local address appears without a "%veth7" suffix; the interface is told by its own
  // field.
  EXPECT_EQ(*n, (Neighbor{"fe80::1c2b:3cff:fe4d:5e6f", "1e:2b:3c:4d:5e:6f", "veth7", "stale"}));
}

TEST(DecodeNeighbor, MissingZeroOrOddLinkLayerAddresses) {
  // An incomplete entry has no NDA_LLADDR at all.
  Buf incomplete =
      payload(neighHeader(AF_INET, 2, NUD_INCOMPLETE), {attr(NDA_DST, ip4("10.0.0.9"))});
  auto n = decodeNeighborMessage(view(incomplete), AF_INET, nameOf);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->hardwareAddr, "");
  EXPECT_EQ(n->state, "incomplete");

  // An all-zero address counts as none.
  Buf zero = payload(neighHeader(AF_INET, 1, NUD_STALE),
                     {attr(NDA_DST, ip4("127.0.0.1")), attr(NDA_LLADDR, Buf(6, 0))});
  n = decodeNeighborMessage(view(zero), AF_INET, nameOf);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->hardwareAddr, "");
  EXPECT_EQ(n->state, "stale");
  EXPECT_EQ(n->interface, "lo");

  // Entries in no resolution state (loopback's 0.0.0.0, multicast mappings)
  // are kernel bookkeeping and left out.
  for (uint16_t state : {uint16_t(NUD_NOARP), uint16_t(NUD_NONE)}) {
    // Address and hardware address are the same for both states, and the zero-address case above
    // shows that an all-zero NDA_LLADDR alone does not drop an entry.
    Buf loop = payload(neighHeader(AF_INET, 1, state),
                       {attr(NDA_DST, ip4("0.0.0.0")), attr(NDA_LLADDR, Buf(6, 0))});
    EXPECT_FALSE(decodeNeighborMessage(view(loop), AF_INET, nameOf).has_value()) << state;
  }

  // A non-Ethernet length is written as it is, byte by byte.
  Buf tunnel = payload(neighHeader(AF_INET, 99, NUD_PERMANENT),
                       {attr(NDA_DST, ip4("10.0.0.2")), attr(NDA_LLADDR, Buf{0xc0, 0, 2, 1})});
  n = decodeNeighborMessage(view(tunnel), AF_INET, nameOf);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->hardwareAddr, "c0:00:02:01");
  EXPECT_EQ(n->interface, "");  // an index without a name
}

// Each case pairs a payload with the family asked for. The bridge case asks for AF_BRIDGE itself,
// so it has to be refused for its family and not merely for differing from the request. The two
// length cases keep header and request in agreement, leaving only the size of NDA_DST wrong.
TEST(DecodeNeighbor, SkipsWhatItCannotRead) {
  struct Case {
    const char* what;
    Buf payload;
    int family;
  } cases[] = {
      {"no destination",
       payload(neighHeader(AF_INET, 2, NUD_REACHABLE), {attr(NDA_LLADDR, Buf(6, 1))}), AF_INET},
      {"IPv6 destination in an IPv4 entry",
       payload(neighHeader(AF_INET, 2, NUD_REACHABLE), {attr(NDA_DST, ip6("fe80::1"))}), AF_INET},
      {"IPv4 destination in an IPv6 entry",
       payload(neighHeader(AF_INET6, 2, NUD_REACHABLE), {attr(NDA_DST, ip4("10.0.0.1"))}),
       AF_INET6},
      {"entry family differs from the dump",
       payload(neighHeader(AF_INET6, 2, NUD_REACHABLE), {attr(NDA_DST, ip6("fe80::1"))}), AF_INET},
      {"bridge forwarding entry",
       payload(neighHeader(AF_BRIDGE, 2, NUD_REACHABLE), {attr(NDA_DST, ip4("10.0.0.1"))}),
       AF_BRIDGE},
      {"header only", payload(neighHeader(AF_INET, 2, NUD_REACHABLE), {}), AF_INET},
      {"shorter than the header", Buf{AF_INET, 0, 0}, AF_INET},
      {"empty", Buf{}, AF_INET},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(decodeNeighborMessage(view(c.payload), c.family, nameOf).has_value()) << c.what;
  }
}

// Every prefix and many random corruptions of a valid message decode to
// nothing or to an entry whose address is one the bytes really hold.
TEST(DecodeNeighbor, CorruptBuffersNeverInventEntries) {
  // The destination is placed last on purpose: 12 bytes of header, 12 for the hardware address and
  // 20 for NDA_DST make 44. Even at 43 bytes the last attribute claims one more than is left, so
  // only the full length may decode.
  Buf good = payload(neighHeader(AF_INET6, 2, NUD_REACHABLE),
                     {attr(NDA_LLADDR, Buf{2, 0, 0, 0, 0, 0x50}), attr(NDA_DST, ip6("fd77::50"))});
  for (size_t len = 0; len <= good.size(); ++len) {
    Buf cut(good.begin(), good.begin() + static_cast<long>(len));
    auto n = decodeNeighborMessage(view(cut), AF_INET6, nameOf);
    if (len < good.size()) {
      EXPECT_FALSE(n.has_value()) << len;  // NDA_DST is last, so every cut loses it
    } else {
      ASSERT_TRUE(n.has_value());
      EXPECT_EQ(n->ip, "fd77::50");
    }
  }
  // The fixed seed makes every run try the same corruptions, since the output sequence of mt19937
  // is set by the standard. A failure can therefore be repeated.
  std::mt19937 rng(12345);
  size_t decoded = 0;
  for (int round = 0; round < 2000; ++round) {
    Buf bad = good;
    // Overwrites up to three bytes; positions may coincide, and a new value may equal the old one,
    // so some rounds change less or nothing.
    for (int k = 0; k < 3; ++k) bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
    auto n = decodeNeighborMessage(view(bad), AF_INET6, nameOf);
    // Refusing a corrupted message is a valid outcome. Only entries that do come out are checked
    // further.
    if (!n) continue;
    ++decoded;
    // Whatever came out must be 16 bytes that the buffer holds.
    bool held = false;
    // A changed length or type can make the decoder take its address from another place, so every
    // 16-byte window is tried, not just the original one. In 44 bytes the offsets run from 0 to
    // 28, and the loop stops at the first window whose text matches.
    for (size_t off = 0; off + 16 <= bad.size() && !held; ++off) {
      char text[INET6_ADDRSTRLEN];
      held = inet_ntop(AF_INET6, bad.data() + off, text, sizeof text) != nullptr && n->ip == text;
    }
    EXPECT_TRUE(held) << n->ip;
    EXPECT_NE(n->ip.find(':'), std::string::npos) << n->ip;  // IPv6 text
  }
  // Without this the test would also pass for a decoder that refuses everything, because the
  // checks inside the loop would never run.
  EXPECT_GT(decoded, 0u);  // the corruptions did not all hit the header
}

ifinfomsg linkHeader(int index, unsigned flags) {
  ifinfomsg h{};
  h.ifi_family = AF_UNSPEC;
  h.ifi_index = index;
  h.ifi_flags = flags;
  return h;
}

TEST(DecodeLink, NameIndexMtuAddressAndFlags) {
  // IFF_NOARP is set in the message but has no counterpart among the expected flags below, so the
  // comparison also shows that unknown bits are ignored.
  Buf p = payload(linkHeader(3, IFF_UP | IFF_BROADCAST | IFF_MULTICAST | IFF_RUNNING | IFF_NOARP),
                  {attr(IFLA_IFNAME, text("veth3")), attr(IFLA_MTU, u32(1500)),
                   attr(IFLA_ADDRESS, Buf{0x02, 0, 0, 0, 0, 0x50})});
  auto l = decodeLinkMessage(view(p));
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->name, "veth3");
  EXPECT_EQ(l->index, 3);
  EXPECT_EQ(l->mtu, 1500);
  EXPECT_EQ(l->hardwareAddr, (Buf{0x02, 0, 0, 0, 0, 0x50}));
  InterfaceFlags want;
  want.up = want.broadcast = want.multicast = want.running = true;
  EXPECT_EQ(l->flags, want);
  EXPECT_TRUE(l->addresses.empty());
}

TEST(DecodeLink, NoFlagsAndNoAddressLeaveThemEmpty) {
  Buf none = payload(
      linkHeader(9, IFF_NOARP),
      {attr(IFLA_IFNAME, text("tunl0")), attr(IFLA_MTU, u32(1480)), attr(IFLA_ADDRESS, Buf(4, 0))});
  auto l = decodeLinkMessage(view(none));
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->flags, InterfaceFlags{});
  EXPECT_EQ(l->hardwareAddr, Buf(4, 0));  // as the kernel gives it; the LAN snapshot drops zeros
  // Only the name is given here. The link still decodes, with an MTU of 0 and an empty hardware
  // address, which differs from the four zero bytes kept for tunl0 above.
  Buf tun = payload(linkHeader(10, IFF_POINTOPOINT), {attr(IFLA_IFNAME, text("tun0"))});
  l = decodeLinkMessage(view(tun));
  ASSERT_TRUE(l.has_value());
  EXPECT_TRUE(l->hardwareAddr.empty());
  EXPECT_EQ(l->mtu, 0);
  InterfaceFlags p2p;
  p2p.pointToPoint = true;
  EXPECT_EQ(l->flags, p2p);
  // Four bytes are fewer than the 16 of an ifinfomsg, so there is no complete header to read.
  EXPECT_FALSE(decodeLinkMessage(view(Buf(4, 0))).has_value());
}

TEST(InterfaceFlagsFrom, TheSixFlagsAndNoOthers) {
  unsigned all =
      IFF_RUNNING | IFF_MULTICAST | IFF_POINTOPOINT | IFF_LOOPBACK | IFF_BROADCAST | IFF_UP;
  EXPECT_EQ(interfaceFlagsFrom(all), (InterfaceFlags{true, true, true, true, true, true}));
  // The initialisers are positional, so these expectations depend on the order in which
  // InterfaceFlags declares its fields. The first, third and sixth are the ones set by the three
  // bits given here.
  EXPECT_EQ(interfaceFlagsFrom(IFF_LOOPBACK | IFF_UP | IFF_RUNNING),
            (InterfaceFlags{true, false, true, false, false, true}));
  EXPECT_EQ(interfaceFlagsFrom(IFF_NOARP | IFF_PROMISC | IFF_ALLMULTI), InterfaceFlags{});
}

ifaddrmsg addrHeader(int family, int index, int prefix) {
  ifaddrmsg h{};
  h.ifa_family = static_cast<uint8_t>(family);
  h.ifa_index = static_cast<uint32_t>(index);
  h.ifa_prefixlen = static_cast<uint8_t>(prefix);
  return h;
}

TEST(DecodeAddress, AddressPrefixAndIndex) {
  struct Case {
    int family;
    Buf value;
    int prefix;
    const char* ip;
  } cases[] = {
      {AF_INET, ip4("192.168.1.10"), 24, "192.168.1.10"},
      {AF_INET, ip4("203.0.113.5"), 24, "203.0.113.5"},
      {AF_INET6, ip6("fd77::1"), 64, "fd77::1"},
      {AF_INET6, ip6("fe80::1"), 64, "fe80::1"},  // no zone
      {AF_INET6, ip6("::ffff:192.168.5.6"), 120, "::ffff:192.168.5.6"},
  };
  for (const auto& c : cases) {
    Buf p = payload(addrHeader(c.family, 4, c.prefix), {attr(IFA_ADDRESS, c.value)});
    auto a = decodeAddressMessage(view(p));
    ASSERT_TRUE(a.has_value()) << c.ip;
    EXPECT_EQ(a->index, 4);
    EXPECT_EQ(a->address.ip.to_string(), c.ip);
    EXPECT_EQ(a->address.prefixLength, c.prefix) << c.ip;
    EXPECT_EQ(a->address.ip.is_v4(), c.family == AF_INET) << c.ip;
  }
}

TEST(DecodeAddress, LocalAddressWinsOverThePeerOnPointToPoint) {
  // On a point-to-point link IFA_ADDRESS holds the peer and IFA_LOCAL this host's own address. The
  // peer comes first in the message, so a decoder that took the first address it met would report
  // 10.8.0.1.
  Buf p = payload(addrHeader(AF_INET, 5, 32),
                  {attr(IFA_ADDRESS, ip4("10.8.0.1")), attr(IFA_LOCAL, ip4("10.8.0.2"))});
  auto a = decodeAddressMessage(view(p));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->address.ip.to_string(), "10.8.0.2");
  EXPECT_EQ(a->address.prefixLength, 32);
}

TEST(DecodeAddress, SkipsOddFamiliesAndLengths) {
  EXPECT_FALSE(decodeAddressMessage(
                   view(payload(addrHeader(AF_PACKET, 1, 0), {attr(IFA_ADDRESS, ip4("10.0.0.1"))})))
                   .has_value());
  // The header says IPv4 but the value has 16 bytes. Size and family must agree, or the first four
  // bytes of an IPv6 address would pass for an IPv4 one.
  EXPECT_FALSE(decodeAddressMessage(
                   view(payload(addrHeader(AF_INET, 1, 24), {attr(IFA_ADDRESS, ip6("fd00::1"))})))
                   .has_value());
  EXPECT_FALSE(decodeAddressMessage(view(payload(addrHeader(AF_INET, 1, 24), {}))).has_value());
  EXPECT_FALSE(decodeAddressMessage(view(Buf{AF_INET, 24})).has_value());
}

TEST(AssembleInterfaces, KeepsTheSystemOrderAndDropsAddressesOfUnknownLinks) {
  // The indexes 5, 9, 2 are in neither rising nor falling order, so any sorting would show. Two
  // links share the name "eth0", so addresses can only be matched by index.
  std::vector<NetworkInterface> links(3);
  links[0].name = "eth0", links[0].index = 5;
  links[1].name = "br0", links[1].index = 9;
  links[2].name = "eth0", links[2].index = 2;
  auto addr = [](int64_t index, const char* ip, int prefix) {
    return IndexedAddress{index, InterfaceAddress{boost::asio::ip::make_address(ip), prefix}};
  };
  std::vector<IndexedAddress> addrs = {
      addr(5, "10.0.0.9", 24),  addr(5, "fe80::1", 64),  addr(9, "10.0.0.10", 24),
      addr(5, "192.0.2.1", 24), addr(42, "10.9.9.9", 8),  // no such interface: dropped
  };
  auto got = assembleInterfaces(links, addrs);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].index, 5);
  EXPECT_EQ(got[1].index, 9);
  EXPECT_EQ(got[2].index, 2);
  // The addresses of link 5 are interleaved with one of link 9 in the input. They still have to
  // come out in their original relative order: entries 0, 1 and 3.
  EXPECT_EQ(got[0].addresses,
            (std::vector<InterfaceAddress>{addrs[0].address, addrs[1].address, addrs[3].address}));
  EXPECT_EQ(got[1].addresses, (std::vector<InterfaceAddress>{addrs[2].address}));
  EXPECT_TRUE(got[2].addresses.empty());
}

// ---- Default route -----------------------------------------------------------

rtmsg routeHeader(int family, uint8_t dstLen, uint8_t type, uint8_t table = RT_TABLE_MAIN) {
  rtmsg h{};
  h.rtm_family = static_cast<uint8_t>(family);
  h.rtm_dst_len = dstLen;
  h.rtm_type = type;
  // This field has 8 bits. A larger table number, such as 1000, travels in an RTA_TABLE attribute
  // with RT_TABLE_COMPAT here, so the attribute has to take precedence over the header.
  h.rtm_table = table;
  return h;
}

// Two bare next hops back to back. Each rtnh_len is just the 8-byte header, which is already
// aligned, so the second hop starts at offset 8.
Buf multipath(int firstIndex, int secondIndex) {
  Buf b;
  for (int index : {firstIndex, secondIndex}) {
    rtnexthop hop{};
    hop.rtnh_len = sizeof(rtnexthop);
    hop.rtnh_ifindex = index;
    Buf one = bytesOf(hop);
    b.insert(b.end(), one.begin(), one.end());
  }
  return b;
}

// A DefaultRoute here reads as interface index, metric, gateway. A missing RTA_PRIORITY means
// metric 0 and a missing gateway an empty string, whereas a missing or wrongly sized RTA_OIF
// without a multipath list means no route at all.
TEST(DecodeDefaultRoute, OnlyDefaultUnicastIPv4RoutesOfTheMainTableCount) {
  struct Case {
    const char* what;
    Buf payload;
    std::optional<DefaultRoute> want;
  } cases[] = {
      {"default via a gateway, with a metric",
       payload(routeHeader(AF_INET, 0, RTN_UNICAST),
               {attr(RTA_GATEWAY, ip4("10.98.13.1")), attr(RTA_OIF, u32(7)),
                attr(RTA_PRIORITY, u32(600))}),
       DefaultRoute{7, 600, "10.98.13.1"}},
      {"default on a device, no metric",
       payload(routeHeader(AF_INET, 0, RTN_UNICAST), {attr(RTA_OIF, u32(2))}), DefaultRoute{2, 0}},
      {"a table number above 255 given as an attribute",
       payload(routeHeader(AF_INET, 0, RTN_UNICAST, RT_TABLE_COMPAT),
               {attr(RTA_TABLE, u32(RT_TABLE_MAIN)), attr(RTA_OIF, u32(2))}),
       DefaultRoute{2, 0}},
      {"multipath: the first hop's interface",
       payload(routeHeader(AF_INET, 0, RTN_UNICAST),
               {attr(RTA_MULTIPATH, multipath(7, 2)), attr(RTA_PRIORITY, u32(5))}),
       DefaultRoute{7, 5}},
      {"a network route", payload(routeHeader(AF_INET, 24, RTN_UNICAST), {attr(RTA_OIF, u32(2))}),
       std::nullopt},
      {"the local table's routes",
       payload(routeHeader(AF_INET, 0, RTN_UNICAST, RT_TABLE_LOCAL), {attr(RTA_OIF, u32(1))}),
       std::nullopt},
      {"a policy table given as an attribute",
       payload(routeHeader(AF_INET, 0, RTN_UNICAST, RT_TABLE_COMPAT),
               {attr(RTA_TABLE, u32(1000)), attr(RTA_OIF, u32(2))}),
       std::nullopt},
      {"an unreachable default",
       payload(routeHeader(AF_INET, 0, RTN_UNREACHABLE), {attr(RTA_PRIORITY, u32(9))}),
       std::nullopt},
      {"an IPv6 default", payload(routeHeader(AF_INET6, 0, RTN_UNICAST), {attr(RTA_OIF, u32(2))}),
       std::nullopt},
      {"no output interface", payload(routeHeader(AF_INET, 0, RTN_UNICAST), {}), std::nullopt},
      {"an output interface of the wrong size",
       payload(routeHeader(AF_INET, 0, RTN_UNICAST), {attr(RTA_OIF, Buf{2, 0})}), std::nullopt},
      {"a header too short", Buf(4, 0), std::nullopt},
  };
  for (const auto& c : cases) {
    // The family is left out of this call; the IPv6 case expecting no result shows that it then
    // stands for IPv4.
    EXPECT_EQ(decodeDefaultRoute(view(c.payload)), c.want) << c.what;
  }
}

// Unlike multipath(), this nests attributes inside the hop, and rtnh_len covers them: 8 bytes of
// header plus 8 for an IPv4 gateway make 16. That length is what leads a walker past the
// attributes to the next hop.
Buf nextHop(int ifindex, std::initializer_list<Buf> attrs) {
  Buf body;
  for (const auto& a : attrs) body.insert(body.end(), a.begin(), a.end());
  rtnexthop h{};
  h.rtnh_len = static_cast<unsigned short>(sizeof h + body.size());
  h.rtnh_ifindex = ifindex;
  Buf b = bytesOf(h);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

TEST(DecodeDefaultRoute, TheGatewayOfEitherFamily) {
  struct Case {
    const char* what;
    int family;
    Buf payload;
    std::optional<DefaultRoute> want;
  } cases[] = {
      {"an IPv6 default through the router's link-local address", AF_INET6,
       payload(routeHeader(AF_INET6, 0, RTN_UNICAST),
               {attr(RTA_OIF, u32(7)), attr(RTA_GATEWAY, ip6("fe80::1")),
                attr(RTA_PRIORITY, u32(1024))}),
       DefaultRoute{7, 1024, "fe80::1"}},
      {"an IPv4 route when IPv6 is asked for", AF_INET6,
       payload(routeHeader(AF_INET, 0, RTN_UNICAST),
               {attr(RTA_OIF, u32(7)), attr(RTA_GATEWAY, ip4("10.0.0.1"))}),
       std::nullopt},
      {"multipath: the first hop's gateway", AF_INET,
       payload(routeHeader(AF_INET, 0, RTN_UNICAST),
               {attr(RTA_MULTIPATH,
                     [] {
                       Buf hops = nextHop(3, {attr(RTA_GATEWAY, ip4("10.0.0.1"))});
                       Buf second = nextHop(4, {attr(RTA_GATEWAY, ip4("10.0.1.1"))});
                       hops.insert(hops.end(), second.begin(), second.end());
                       return hops;
                     }())}),
       DefaultRoute{3, 0, "10.0.0.1"}},
      {"a gateway of the other family's length is none", AF_INET,
       payload(routeHeader(AF_INET, 0, RTN_UNICAST),
               {attr(RTA_OIF, u32(2)), attr(RTA_GATEWAY, ip6("fe80::1"))}),
       DefaultRoute{2, 0, ""}},
  };
  for (const auto& c : cases) {
    // The last case keeps the route although its gateway has 16 bytes in an IPv4 message: the
    // interface is still usable, so only the gateway is left empty.
    EXPECT_EQ(decodeDefaultRoute(view(c.payload), c.family), c.want) << c.what;
  }
}

TEST(PreferredDefaultRoute, LowestMetricFirstListedAmongEquals) {
  EXPECT_EQ(preferredDefaultRoute({}), std::nullopt);
  // Metric 100 beats 600 even though 600 is listed first, and between the two routes at 100 the
  // earlier one, on interface 7, is kept. A comparison that also accepted equal metrics would
  // return 9.
  EXPECT_EQ(preferredDefaultRoute({{3, 600}, {7, 100}, {9, 100}}), (DefaultRoute{7, 100}));
  EXPECT_EQ(preferredDefaultRoute({{3, 0}, {7, 0}}), (DefaultRoute{3, 0}));
}

}  // namespace
}  // namespace tessivar::platform
