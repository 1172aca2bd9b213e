/*
 * Peels a packet from the link header inwards, each layer handing the next a pointer and the bytes
 * left while filling one shared `DecodedPacket`. `decodePacket` picks the first layer from the
 * link type, both IP versions meet in `decodeTransport`, and UDP on DNS ports goes on to a
 * structural check of the message. A layer that fails its length checks returns early and leaves
 * what outer layers stored. `DNSQuestionNames` later walks the checked message again, so the
 * packet's bytes must outlive that walk too.
 */
#include "daemon/capture/packet_decoder.h"

#include <cstring>

namespace tessivar {
namespace {

// Built from single bytes, so `p` may be unaligned and host byte order is irrelevant; callers
// check the length first.
inline uint16_t be16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t be32(const uint8_t* p) {
  // Widened before shifting, because a byte of 0x80 or more shifted by 24 would not fit a signed
  // int.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline uint32_t le32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

constexpr uint16_t kEtherIPv4 = 0x0800;
constexpr uint16_t kEtherIPv6 = 0x86DD;

constexpr uint8_t kProtoICMP = 1;
constexpr uint8_t kProtoTCP = 6;
constexpr uint8_t kProtoUDP = 17;
constexpr uint8_t kProtoICMPv6 = 58;

// Address-family values of the BSD loopback header: AF_INET everywhere;
// AF_INET6 is 10 on Linux, 24 on NetBSD/OpenBSD, 28 on FreeBSD, 30 on Darwin.
bool isFamilyIPv4(uint32_t af) {
  return af == 2;
}
bool isFamilyIPv6(uint32_t af) {
  return af == 10 || af == 24 || af == 28 || af == 30;
}

// Pointers followed within one name; a longer chain is a loop (a 255-byte
// name has at most 127 labels, each reachable by one pointer).
constexpr int kMaxNamePointers = 127;

// Checks that a DNS message's header and every record of its four sections
// lie inside it; the question count when they do.
bool validDNSMessage(const uint8_t* msg, size_t len, uint16_t& questions) {
  if (len < 12) return false;
  questions = be16(msg + 4);
  // Summed in 32 bits, since three 16-bit counts can reach 196,605.
  const uint32_t records = static_cast<uint32_t>(be16(msg + 6)) + be16(msg + 8) + be16(msg + 10);
  size_t pos = 12;
  char* noText = nullptr;
  size_t ignored = 0;
  // The count comes from the packet, but each pass uses up at least five bytes (root name, type,
  // class), so an inflated count soon runs out of message and fails.
  for (uint32_t i = 0; i < questions; ++i) {
    size_t end = 0;
    if (!readDNSName(msg, len, pos, end, noText, ignored)) return false;
    if (len - end < 4) return false;  // type, class
    pos = end + 4;
  }
  for (uint32_t i = 0; i < records; ++i) {
    size_t end = 0;
    if (!readDNSName(msg, len, pos, end, noText, ignored)) return false;
    if (len - end < 10) return false;  // type, class, ttl, data length
    size_t rdLen = be16(msg + end + 8);
    if (len - end - 10 < rdLen) return false;
    pos = end + 10 + rdLen;
  }
  return true;
}

void decodeUDP(const uint8_t* p, size_t n, DecodedPacket& out) {
  if (n < 8) return;
  // Set before the payload is examined, so malformed DNS on port 53 still counts as UDP, only
  // without `dns`.
  out.transport = TransportLayer::udp;
  out.srcPort = be16(p);
  out.dstPort = be16(p + 2);
  size_t end = n;
  const size_t udpLen = be16(p + 4);
  // A length below 8 or beyond the captured bytes is ignored. With 60 bytes here and a length of
  // 40, the payload is 32 bytes.
  if (udpLen >= 8 && udpLen < n) end = udpLen;  // padding after the datagram
  if (!udpPayloadIsDNS(out.srcPort, out.dstPort)) return;
  uint16_t questions = 0;
  if (validDNSMessage(p + 8, end - 8, questions)) {
    out.dns = p + 8;
    out.dnsLen = end - 8;
    out.dnsQuestions = questions;
  }
}

void decodeTransport(uint8_t proto, const uint8_t* p, size_t n, DecodedPacket& out) {
  switch (proto) {
    case kProtoTCP: {
      if (n < 20) return;
      // The upper four bits count 32-bit words: 0x50 gives 5 * 4 = 20 bytes, the smallest TCP
      // header.
      const size_t headerLen = static_cast<size_t>(p[12] >> 4) * 4;
      if (headerLen < 20 || headerLen > n) return;
      out.transport = TransportLayer::tcp;
      out.srcPort = be16(p);
      out.dstPort = be16(p + 2);
      return;
    }
    case kProtoUDP:
      decodeUDP(p, n, out);
      return;
    case kProtoICMP:
      if (n >= 8) out.transport = TransportLayer::icmpv4;
      return;
    case kProtoICMPv6:
      if (n >= 4) out.transport = TransportLayer::icmpv6;
      return;
    default:
      return;
  }
}

void decodeIPv4(const uint8_t* p, size_t n, DecodedPacket& out) {
  if (n < 20 || (p[0] >> 4) != 4) return;
  const size_t headerLen = static_cast<size_t>(p[0] & 0x0F) * 4;
  if (headerLen < 20 || headerLen > n) return;
  size_t total = be16(p + 2);
  if (total == 0) {
    total = n;  // segmentation offload leaves the length unset
  } else if (total < headerLen) {
    return;
  }
  out.network = NetworkLayer::ipv4;
  out.srcAddr = p + 12;
  out.dstAddr = p + 16;
  out.addrLen = 4;
  // Only the first fragment carries the transport header.
  if ((be16(p + 6) & 0x1FFF) != 0) return;
  // A 40-byte datagram padded to 46 by Ethernet passes on 40 - 20 = 20 bytes. A total beyond `n`
  // means a packet captured short, so `n` wins; either way `end` is at least `headerLen`.
  const size_t end = total < n ? total : n;
  decodeTransport(p[9], p + headerLen, end - headerLen, out);
}

void decodeIPv6(const uint8_t* p, size_t n, DecodedPacket& out) {
  if (n < 40 || (p[0] >> 4) != 6) return;
  out.network = NetworkLayer::ipv6;
  out.srcAddr = p + 8;
  out.dstAddr = p + 24;
  out.addrLen = 16;
  size_t end = n;
  const size_t payload = be16(p + 4);
  if (payload != 0 && payload < n - 40) end = 40 + payload;
  uint8_t next = p[6];
  size_t pos = 40;
  // Extension headers; each is at least 8 bytes, so the walk is bounded.
  for (;;) {
    size_t len = 0;
    switch (next) {
      case 0:    // hop-by-hop options
      case 43:   // routing
      case 60:   // destination options
      case 135:  // mobility
      case 139:  // host identity
      case 140:  // shim6
        if (end - pos < 8) return;
        // The length byte counts 8-byte units after the first: 0 gives 8 bytes, 2 gives 24.
        len = (static_cast<size_t>(p[pos + 1]) + 1) * 8;
        break;
      case 44:  // fragment: only the first one carries the transport header
        if (end - pos < 8) return;
        // The mask keeps the 13-bit offset and drops the more-fragments flag, so a first fragment
        // with more to come passes.
        if ((be16(p + pos + 2) & 0xFFF8) != 0) return;
        len = 8;
        break;
      case 51:  // authentication header
        if (end - pos < 8) return;
        // Unlike the headers above, this one counts 4-byte words, less two: 4 gives 24 bytes.
        len = (static_cast<size_t>(p[pos + 1]) + 2) * 4;
        break;
      default:
        decodeTransport(next, p + pos, end - pos, out);
        return;
    }
    // Keeps `pos` at or below `end`, without which the `end - pos` subtractions would wrap.
    if (len > end - pos) return;
    next = p[pos];
    pos += len;
  }
}

void decodeIP(const uint8_t* p, size_t n, DecodedPacket& out) {
  if (n < 1) return;
  switch (p[0] >> 4) {
    case 4:
      decodeIPv4(p, n, out);
      return;
    case 6:
      decodeIPv6(p, n, out);
      return;
    default:
      return;
  }
}

// An EtherType and what follows it, through any number of VLAN tags.
void decodeEtherType(uint16_t type, const uint8_t* p, size_t n, DecodedPacket& out) {
  // A tag is two bytes of control data, then the EtherType of what follows. Each pass uses up four
  // bytes, so stacked tags cannot loop forever.
  while (type == 0x8100 || type == 0x88A8 || type == 0x9100) {
    if (n < 4) return;
    type = be16(p + 2);
    p += 4;
    n -= 4;
  }
  if (type == kEtherIPv4) {
    decodeIPv4(p, n, out);
  } else if (type == kEtherIPv6) {
    decodeIPv6(p, n, out);
  }
}

}  // namespace

uint32_t fileLinkType(int deviceLinkType) {
  if (deviceLinkType == linktype::kRawDLT || deviceLinkType == linktype::kRawDLTOpenBSD) {
    return linktype::kRaw;
  }
  return static_cast<uint32_t>(deviceLinkType);
}

bool udpPayloadIsDNS(uint16_t srcPort, uint16_t dstPort) {
  // Tested first, so port 123 to 53 is DNS while 53 to 123 is not.
  if (dstPort == 53) return true;
  if (srcPort != 53) return false;
  switch (dstPort) {
    case 67:
    case 68:
    case 123:
    case 546:
    case 547:
      return false;
    default:
      return true;
  }
}

DecodedPacket decodePacket(std::span<const uint8_t> bytes, int linkType) {
  DecodedPacket out;
  const uint8_t* p = bytes.data();
  const size_t n = bytes.size();
  switch (linkType) {
    case linktype::kEthernet:
      if (n >= 14) decodeEtherType(be16(p + 12), p + 14, n - 14, out);
      break;
    // This header ends with its protocol field, at byte 14; the 20-byte SLL2 header starts with
    // it.
    case linktype::kLinuxSLL:
      if (n >= 16) decodeEtherType(be16(p + 14), p + 16, n - 16, out);
      break;
    case linktype::kLinuxSLL2:
      if (n >= 20) decodeEtherType(be16(p), p + 20, n - 20, out);
      break;
    case linktype::kNull:
    case linktype::kLoop: {
      if (n < 4) break;
      // The null header is in the capturing host's order: try both.
      const uint32_t a = le32(p);
      const uint32_t b = be32(p);
      // Swapping a small family value gives a huge one (2 becomes 0x02000000) that matches no
      // family, so trying both orders cannot confuse the two.
      const bool v4 =
          linkType == linktype::kLoop ? isFamilyIPv4(b) : isFamilyIPv4(a) || isFamilyIPv4(b);
      const bool v6 =
          linkType == linktype::kLoop ? isFamilyIPv6(b) : isFamilyIPv6(a) || isFamilyIPv6(b);
      if (v4) {
        decodeIPv4(p + 4, n - 4, out);
      } else if (v6) {
        decodeIPv6(p + 4, n - 4, out);
      }
      break;
    }
    case linktype::kRawDLT:
    case linktype::kRawDLTOpenBSD:
    case linktype::kRaw:
      decodeIP(p, n, out);
      break;
    case linktype::kIPv4:
      decodeIPv4(p, n, out);
      break;
    case linktype::kIPv6:
      decodeIPv6(p, n, out);
      break;
    default:
      break;
  }
  return out;
}

bool readDNSName(const uint8_t* msg, size_t len, size_t offset, size_t& end, char* out,
                 size_t& outLen) {
  size_t pos = offset;
  size_t wire = 0;  // name bytes so far, length octets included
  int pointers = 0;
  bool jumped = false;
  outLen = 0;
  for (;;) {
    if (pos >= len) return false;
    const uint8_t b = msg[pos];
    if (b == 0) {
      // Once a pointer has been followed, `pos` is elsewhere in the message, so `end` keeps the
      // place just after the first pointer.
      if (!jumped) end = pos + 1;
      return wire + 1 <= 255;
    }
    if ((b & 0xC0) == 0xC0) {
      if (pos + 1 >= len) return false;
      if (!jumped) end = pos + 2;
      jumped = true;
      if (++pointers > kMaxNamePointers) return false;
      // Six low bits and the next byte form an offset from the message's start: C0 0C leads to
      // byte 12, just past the header.
      pos = (static_cast<size_t>(b & 0x3F) << 8) | msg[pos + 1];
      continue;
    }
    if ((b & 0xC0) != 0) return false;  // reserved label types
    const size_t labelLen = b;
    if (len - pos - 1 < labelLen) return false;
    wire += labelLen + 1;
    // One octet is held back for the closing zero. `wire` thus stays within 254 and the text
    // within 253 characters, so checking before the copy keeps it inside a buffer of
    // `kMaxDNSNameText + 1`.
    if (wire + 1 > 255) return false;
    if (out != nullptr) {
      if (outLen > 0) out[outLen++] = '.';
      std::memcpy(out + outLen, msg + pos + 1, labelLen);
      outLen += labelLen;
    }
    pos += labelLen + 1;
  }
}

// Without a DNS payload `left_` is 0, so `next` returns before it touches the null `msg_`.
DNSQuestionNames::DNSQuestionNames(const DecodedPacket& p)
    : msg_(p.dns), len_(p.dnsLen), left_(p.hasDNS() ? p.dnsQuestions : 0) {}

bool DNSQuestionNames::next(std::string_view& name) {
  if (left_ == 0) return false;
  size_t end = 0;
  size_t textLen = 0;
  if (!readDNSName(msg_, len_, pos_, end, buf_, textLen) || len_ - end < 4) {
    // Makes a failure final: later calls return false too.
    left_ = 0;
    return false;
  }
  --left_;
  pos_ = end + 4;
  name = std::string_view(buf_, textLen);
  return true;
}

}  // namespace tessivar
