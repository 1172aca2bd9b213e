// The capture summary: a `CaptureAccumulator` sees every captured packet and
// keeps bounded statistics (packets per protocol name, traffic per IP
// endpoint, DNS question names, per-direction TCP/UDP flows); at the end it
// condenses them into a `CaptureSummary` for the capture.start result.
//
// Per packet nothing is allocated: endpoints and flows are keyed by their
// address bytes, ports and protocol in tables sized once for their caps;
// address text is made only when the summary is built.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/capture/packet_decoder.h"
#include "protocol/rfc3339.h"
#include "protocol/wire_json.h"

namespace tessivar {

// The protocol names packets are counted under.
enum class ProtocolName : uint8_t {
  tcp,
  udp,
  icmp,
  ip,
  other,
  dns,
  dhcp,
  http,
  ntp,
  tls,
  quic,
  ssdp,
  mdns,
};
inline constexpr size_t kProtocolNameCount = 13;
std::string_view protocolNameText(ProtocolName n);

// Names TCP or UDP traffic from its ports alone: the source port when only
// it is well-known (below 1024, or 1900, 5353, 8000, 8080), else the
// destination port; ports outside the table give the bare "tcp" / "udp".
ProtocolName classifyPorts(TransportLayer proto, uint16_t srcPort, uint16_t dstPort);

inline constexpr size_t kMaxCaptureTalkers = 1024;
inline constexpr size_t kMaxCaptureDNSNames = 24;
inline constexpr size_t kMaxCaptureFlows = 512;
inline constexpr size_t kSummaryTalkers = 8;
inline constexpr size_t kSummaryDNSNames = 8;
inline constexpr size_t kSummaryFlows = 32;

struct CaptureTalker {
  std::string endpoint;
  int64_t packets = 0;
  int64_t bytes = 0;
};

struct CaptureFlow {
  std::string srcIP;
  std::string dstIP;
  uint16_t srcPort = 0;
  uint16_t dstPort = 0;
  std::string proto;
  std::string l7;
  int64_t packets = 0;
  int64_t bytes = 0;
  protocol::WallTime firstSeen;
  protocol::WallTime lastSeen;
};

struct CaptureSummary {
  // Name and count, in alphabetical order of the name.
  std::vector<std::pair<std::string, int64_t>> protocols;
  std::vector<CaptureTalker> topTalkers;
  std::vector<std::string> dnsQueries;
  std::vector<CaptureFlow> flows;

  protocol::JSON toJSON() const;
};

class CaptureAccumulator {
 public:
  using Clock = std::chrono::system_clock;

  CaptureAccumulator();

  // One captured packet (its captured bytes) of a handle with `linkType`;
  // flows are stamped with the current wall-clock time.
  void observe(std::span<const uint8_t> packet, int linkType);
  // The same with the time given, for replays and tests.
  void observe(std::span<const uint8_t> packet, int linkType, Clock::time_point now);

  // None when no packet was observed.
  std::optional<CaptureSummary> summary() const;

  size_t talkerCount() const { return talkers_.size(); }
  size_t flowCount() const { return flows_.size(); }
  size_t dnsNameCount() const { return dnsNameCount_; }

 private:
  struct AddrKey {
    uint8_t len = 0;
    uint8_t bytes[16] = {};
  };
  struct Talker {
    AddrKey addr;
    int64_t packets = 0;
    int64_t bytes = 0;
  };
  struct FlowKey {
    AddrKey src;
    AddrKey dst;
    uint16_t srcPort = 0;
    uint16_t dstPort = 0;
    TransportLayer proto = TransportLayer::none;
  };
  struct Flow {
    FlowKey key;
    ProtocolName l7 = ProtocolName::tcp;
    int64_t packets = 0;
    int64_t bytes = 0;
    int64_t firstSeenNanos = 0;
    int64_t lastSeenNanos = 0;
  };

  void observeAt(std::span<const uint8_t> packet, int linkType, const Clock::time_point* given);
  void addTalker(const uint8_t* addr, uint8_t len, size_t length);
  void addFlow(const DecodedPacket& p, TransportLayer proto, ProtocolName l7, size_t length,
               int64_t nowNanos);
  void addDNSName(std::string_view name);

  int64_t protocolCounts_[kProtocolNameCount] = {};
  // Open-addressed indexes into the dense vectors; -1 is an empty slot.
  std::vector<Talker> talkers_;
  std::vector<int16_t> talkerSlots_;
  std::vector<Flow> flows_;
  std::vector<int16_t> flowSlots_;
  std::vector<std::string> dnsNames_;  // the first dnsNameCount_ are in use
  size_t dnsNameCount_ = 0;
};

}  // namespace tessivar
