// The packet decoder behind the capture summary: from a capture handle's
// link-layer type through IPv4/IPv6 to TCP, UDP, ICMP and the question names
// of DNS messages, reading the captured bytes in place.
//
// Written by hand on purpose: the summary needs only addresses, ports and
// DNS question names, but must never allocate per packet, copy a packet or
// read past the captured bytes, and must name exactly which UDP payloads are
// DNS. The general-purpose dissector libraries allocate per layer and decode
// far more than this needs. A malformed or truncated layer is simply absent,
// together with every layer above it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tessivar {

// Link-layer types as libpcap reports them for a device and as capture files
// store them. DLT_RAW is 12 on most systems and 14 on OpenBSD; files store 101.
namespace linktype {
inline constexpr int kNull = 0;  // BSD loopback: 4-byte family in host order
inline constexpr int kEthernet = 1;
inline constexpr int kRawDLT = 12;
inline constexpr int kRawDLTOpenBSD = 14;
inline constexpr int kRaw = 101;
inline constexpr int kLoop = 108;  // OpenBSD loopback: family in network order
inline constexpr int kLinuxSLL = 113;
inline constexpr int kIPv4 = 228;
inline constexpr int kIPv6 = 229;
inline constexpr int kLinuxSLL2 = 276;
}  // namespace linktype

// The value a capture file's header carries for a device's link type.
uint32_t fileLinkType(int deviceLinkType);

enum class NetworkLayer : uint8_t { none, ipv4, ipv6 };
enum class TransportLayer : uint8_t { none, tcp, udp, icmpv4, icmpv6 };

// Views into one packet's bytes; valid while those bytes are.
struct DecodedPacket {
  NetworkLayer network = NetworkLayer::none;
  // Address bytes inside the packet: 4 for IPv4, 16 for IPv6.
  const uint8_t* srcAddr = nullptr;
  const uint8_t* dstAddr = nullptr;
  uint8_t addrLen = 0;

  TransportLayer transport = TransportLayer::none;
  uint16_t srcPort = 0;  // TCP and UDP only
  uint16_t dstPort = 0;

  // A UDP payload that decoded as a DNS message, with its question count.
  const uint8_t* dns = nullptr;
  size_t dnsLen = 0;
  uint16_t dnsQuestions = 0;

  bool hasDNS() const { return dns != nullptr; }
};

DecodedPacket decodePacket(std::span<const uint8_t> bytes, int linkType);

// Whether a UDP payload between these ports is decoded as DNS: towards port
// 53, or from port 53 unless the destination port belongs to another
// protocol this decoder knows (DHCP 67/68, NTP 123, DHCPv6 546/547).
bool udpPayloadIsDNS(uint16_t srcPort, uint16_t dstPort);

// Longest name text a DNS name can give: 255 wire bytes.
inline constexpr size_t kMaxDNSNameText = 255;

// The question names of a decoded DNS message, one at a time, as labels
// joined by ".". Compression pointers are followed; a pointer loop or a name
// longer than 255 bytes ends the walk.
class DNSQuestionNames {
 public:
  explicit DNSQuestionNames(const DecodedPacket& p);
  // The next question's name (empty for the root), or false at the end.
  // The view points into `buf` and lives until the next call.
  bool next(std::string_view& name);

 private:
  const uint8_t* msg_;
  size_t len_;
  size_t pos_ = 12;
  uint16_t left_;
  char buf_[kMaxDNSNameText + 1];
};

// Reads the DNS name at `offset`: its end in the message (after the name's
// own bytes, not after a pointer target) and, when `out` is given, its text.
// False when the name runs off the message, loops, uses a reserved label
// type or exceeds 255 bytes.
bool readDNSName(const uint8_t* msg, size_t len, size_t offset, size_t& end, char* out,
                 size_t& outLen);

}  // namespace tessivar
