// Packets built byte by byte for the decoder and summary tests: link-layer
// frames, IPv4 and IPv6 headers (with options, fragments and extension
// headers), TCP, UDP, ICMP and DNS messages. Checksums stay zero: nothing
// here checks them.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessivar::test {

using Bytes = std::vector<uint8_t>;

// High byte first, the network byte order: 0x1234 becomes 12 34. put32 builds on this, so 0xabcd
// comes out as 00 00 ab cd.
inline void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v >> 16));
  put16(b, static_cast<uint16_t>(v));
}
// The two vectors must be different ones, since insert may not take its range from the vector it
// grows.
inline void append(Bytes& b, const Bytes& more) {
  b.insert(b.end(), more.begin(), more.end());
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) append(out, p);
  return out;
}

// Four bytes in network order. Text that inet_pton rejects throws, so a mistyped address stops the
// test instead of passing as zeros.
inline Bytes addr4(const std::string& text) {
  Bytes b(4);
  if (inet_pton(AF_INET, text.c_str(), b.data()) != 1) throw std::invalid_argument(text);
  return b;
}
inline Bytes addr6(const std::string& text) {
  Bytes b(16);
  if (inet_pton(AF_INET6, text.c_str(), b.data()) != 1) throw std::invalid_argument(text);
  return b;
}

// --- link layers ---

inline Bytes ether(uint16_t type, const Bytes& payload, std::initializer_list<uint16_t> tags = {}) {
  Bytes b = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01};
  // Each tag puts four bytes in front of the type: the header is 14 bytes without tags, 18 with
  // one and 22 with two.
  for (uint16_t tpid : tags) {
    put16(b, tpid);
    put16(b, 0x0064);  // VLAN 100
  }
  put16(b, type);
  append(b, payload);
  return b;
}
// A 16-byte header with the protocol in its last two bytes.
inline Bytes sll(uint16_t proto, const Bytes& payload) {
  Bytes b;
  put16(b, 0);  // to us
  put16(b, 1);  // ARPHRD_ETHER
  put16(b, 6);
  // The address field is 8 bytes wide whatever the length above says: six address bytes, then two
  // of padding.
  for (int i = 0; i < 8; ++i) b.push_back(i < 6 ? 0x02 : 0);
  put16(b, proto);
  append(b, payload);
  return b;
}
// A 20-byte header. Unlike in sll(), the protocol comes first.
inline Bytes sll2(uint16_t proto, const Bytes& payload) {
  Bytes b;
  put16(b, proto);
  put16(b, 0);
  put32(b, 3);  // interface index
  put16(b, 1);  // ARPHRD_ETHER
  b.push_back(0);
  b.push_back(6);
  for (int i = 0; i < 8; ++i) b.push_back(i < 6 ? 0x02 : 0);
  append(b, payload);
  return b;
}
// BSD loopback header: the family in little- or big-endian order.
inline Bytes nullHeader(uint32_t family, bool bigEndian, const Bytes& payload) {
  Bytes b;
  if (bigEndian) {
    put32(b, family);
  } else {
    // Lowest byte first: family 2 becomes 02 00 00 00 here and 00 00 00 02 in the branch above.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(family >> (8 * i)));
  }
  append(b, payload);
  return b;
}

// --- network layers ---

struct IPv4Options {
  // The header length field counts words, so hl / 4 would round down for any other size. Eight
  // bytes of options give hl = 28 and a field of 7.
  Bytes options;            // multiple of 4 bytes
  uint16_t fragOffset = 0;  // in 8-byte units
  bool moreFragments = false;
  // This and the next two fields change only what the header claims. The bytes that follow stay
  // the same, which is how a test builds a header that contradicts its packet.
  int totalLength = -1;  // -1: header + payload
  int ihlWords = -1;     // -1: from the options
  int version = 4;
};

inline Bytes ipv4(const std::string& src, const std::string& dst, uint8_t proto,
                  const Bytes& payload, const IPv4Options& o = {}) {
  const size_t hl = 20 + o.options.size();
  Bytes b;
  const int ihl = o.ihlWords >= 0 ? o.ihlWords : static_cast<int>(hl / 4);
  b.push_back(static_cast<uint8_t>((o.version << 4) | ihl));
  b.push_back(0);
  put16(b, static_cast<uint16_t>(o.totalLength >= 0 ? o.totalLength : hl + payload.size()));
  put16(b, 0x1234);
  // The offset shares these 16 bits with the flags, so it must stay below 0x2000. An offset of 185
  // units means byte 1480 of the original datagram.
  put16(b, static_cast<uint16_t>((o.moreFragments ? 0x2000 : 0) | o.fragOffset));
  b.push_back(64);
  b.push_back(proto);
  put16(b, 0);
  append(b, addr4(src));
  append(b, addr4(dst));
  append(b, o.options);
  append(b, payload);
  return b;
}

inline Bytes ipv6(const std::string& src, const std::string& dst, uint8_t next,
                  const Bytes& payload, int payloadLength = -1) {
  Bytes b = {0x60, 0, 0, 0};
  // Counts what follows the 40-byte fixed header, extension headers included.
  put16(b, static_cast<uint16_t>(payloadLength >= 0 ? payloadLength : payload.size()));
  b.push_back(next);
  b.push_back(64);
  append(b, addr6(src));
  append(b, addr6(dst));
  append(b, payload);
  return b;
}

// A generic IPv6 extension header of (lenUnits + 1) * 8 bytes.
inline Bytes ext6(uint8_t next, uint8_t lenUnits, const Bytes& rest) {
  Bytes b = {next, lenUnits};
  // Two bytes are already there, so lenUnits 0 adds 6 zeros for 8 bytes in all, and 1 adds 14 for
  // 16. The next header goes in rest, so nested calls make a chain.
  for (size_t i = 0; i < (lenUnits + 1u) * 8 - 2; ++i) b.push_back(0);
  append(b, rest);
  return b;
}
inline Bytes frag6(uint8_t next, uint16_t offsetUnits, bool more, const Bytes& rest) {
  Bytes b = {next, 0};
  // The offset takes the upper 13 bits and the "more" flag the lowest: 100 units, last fragment,
  // gives 0x0320.
  put16(b, static_cast<uint16_t>((offsetUnits << 3) | (more ? 1 : 0)));
  put32(b, 0xabcd);
  append(b, rest);
  return b;
}

// --- transport layers ---

inline Bytes udp(uint16_t sport, uint16_t dport, const Bytes& payload, int length = -1) {
  Bytes b;
  put16(b, sport);
  put16(b, dport);
  put16(b, static_cast<uint16_t>(length >= 0 ? length : 8 + payload.size()));
  put16(b, 0);
  append(b, payload);
  return b;
}
inline Bytes tcp(uint16_t sport, uint16_t dport, const Bytes& payload = {}, int dataWords = 5) {
  Bytes b;
  put16(b, sport);
  put16(b, dport);
  put32(b, 1000);
  put32(b, 0);
  // The header length in words sits in the upper four bits. Words above 5 are really filled with
  // options below, so 8 gives a 32-byte header; a value under 5 would change only this field.
  b.push_back(static_cast<uint8_t>(dataWords << 4));
  b.push_back(0x18);  // PSH ACK
  put16(b, 65535);
  put16(b, 0);
  put16(b, 0);
  for (int i = 5; i < dataWords; ++i) put32(b, 0x01010101);  // NOP options
  append(b, payload);
  return b;
}
inline Bytes icmpEcho() {
  return {8, 0, 0, 0, 0, 1, 0, 1};
}
inline Bytes icmp6Echo() {
  return {128, 0, 0, 0, 0, 1, 0, 1};
}

// --- DNS ---

inline Bytes dnsName(const std::string& name) {
  Bytes b;
  size_t start = 0;
  // "a.test" becomes 1 a 4 t e s t 0, and empty text becomes the lone root byte. Label lengths are
  // not checked, so names with labels over 63 bytes don't belong here.
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    b.push_back(static_cast<uint8_t>(dot - start));
    b.insert(b.end(), name.begin() + static_cast<long>(start),
             name.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  b.push_back(0);
  return b;
}

// A message header with the given section counts.
inline Bytes dnsHeader(uint16_t qd, uint16_t an = 0, bool response = false) {
  Bytes b;
  put16(b, 0x1d2c);
  // Both values ask for recursion; 0x8180 adds the response bit and "recursion available".
  put16(b, response ? 0x8180 : 0x0100);
  put16(b, qd);
  put16(b, an);
  put16(b, 0);
  put16(b, 0);
  return b;
}
inline Bytes dnsQuestionTail() {
  return {0, 1, 0, 1};  // type A, class IN
}
inline Bytes dnsQuery(std::initializer_list<std::string> names) {
  Bytes b = dnsHeader(static_cast<uint16_t>(names.size()));
  for (const auto& n : names) {
    append(b, dnsName(n));
    append(b, dnsQuestionTail());
  }
  return b;
}
// A reply to one A question with one answer whose name points at the question.
inline Bytes dnsReply(const std::string& name, const std::string& answer) {
  Bytes b = dnsHeader(1, 1, true);
  append(b, dnsName(name));
  append(b, dnsQuestionTail());
  // C0 12 points at offset 12, the first byte after the header, where the question's name starts.
  // Then come type A, class IN, a TTL of 60 and a data length of 4.
  append(b, {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4});
  append(b, addr4(answer));
  return b;
}

}  // namespace tessivar::test
