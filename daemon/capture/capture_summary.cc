#include "daemon/capture/capture_summary.h"

#include <algorithm>
#include <cstring>

#include "base/ip_text.h"

namespace tessivar {
namespace {

constexpr std::string_view kProtocolNames[kProtocolNameCount] = {
    "tcp",  "udp", "icmp", "ip",   "other", "dns",  "dhcp",
    "http", "ntp", "tls",  "quic", "ssdp",  "mdns",
};

constexpr size_t kTalkerSlots = 2048;  // twice the cap, a power of two
constexpr size_t kFlowSlots = 1024;

bool wellKnownPort(uint16_t port) {
  return port < 1024 || port == 1900 || port == 5353 || port == 8000 || port == 8080;
}

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

int64_t nanosSinceEpoch(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

protocol::WallTime wallTimeOf(int64_t nanos) {
  return protocol::localTime(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(nanos))));
}

}  // namespace

std::string_view protocolNameText(ProtocolName n) {
  return kProtocolNames[static_cast<size_t>(n)];
}

ProtocolName classifyPorts(TransportLayer proto, uint16_t srcPort, uint16_t dstPort) {
  const uint16_t port = wellKnownPort(srcPort) && !wellKnownPort(dstPort) ? srcPort : dstPort;
  const bool udp = proto == TransportLayer::udp;
  switch (port) {
    case 53:
      return ProtocolName::dns;
    case 67:
    case 68:
      return ProtocolName::dhcp;
    case 80:
    case 8000:
    case 8080:
      return ProtocolName::http;
    case 123:
      return ProtocolName::ntp;
    case 443:
      return udp ? ProtocolName::quic : ProtocolName::tls;
    case 1900:
      return ProtocolName::ssdp;
    case 5353:
      return ProtocolName::mdns;
    default:
      return udp ? ProtocolName::udp : ProtocolName::tcp;
  }
}

CaptureAccumulator::CaptureAccumulator()
    : talkerSlots_(kTalkerSlots, -1), flowSlots_(kFlowSlots, -1) {
  talkers_.reserve(kMaxCaptureTalkers);
  flows_.reserve(kMaxCaptureFlows);
  // Room for every name up front, so that remembering one allocates nothing.
  dnsNames_.resize(kMaxCaptureDNSNames);
  for (auto& n : dnsNames_) n.reserve(kMaxDNSNameText);
}

void CaptureAccumulator::observe(std::span<const uint8_t> packet, int linkType) {
  observeAt(packet, linkType, nullptr);
}

void CaptureAccumulator::observe(std::span<const uint8_t> packet, int linkType,
                                 Clock::time_point now) {
  observeAt(packet, linkType, &now);
}

void CaptureAccumulator::observeAt(std::span<const uint8_t> packet, int linkType,
                                   const Clock::time_point* given) {
  const DecodedPacket p = decodePacket(packet, linkType);
  const size_t n = packet.size();

  if (p.network != NetworkLayer::none) {
    addTalker(p.srcAddr, p.addrLen, n);
    addTalker(p.dstAddr, p.addrLen, n);
  }

  ProtocolName name = ProtocolName::other;
  if (p.transport == TransportLayer::tcp || p.transport == TransportLayer::udp) {
    name = classifyPorts(p.transport, p.srcPort, p.dstPort);
    // The clock is read only for packets that have a flow.
    const Clock::time_point now = given != nullptr ? *given : Clock::now();
    addFlow(p, p.transport, name, n, nanosSinceEpoch(now));
  } else if (p.transport == TransportLayer::icmpv4 || p.transport == TransportLayer::icmpv6) {
    name = ProtocolName::icmp;
  } else if (p.network != NetworkLayer::none) {
    name = ProtocolName::ip;
  }
  ++protocolCounts_[static_cast<size_t>(name)];

  if (p.hasDNS()) {
    if (name != ProtocolName::dns && name != ProtocolName::mdns) {
      ++protocolCounts_[static_cast<size_t>(ProtocolName::dns)];
    }
    DNSQuestionNames questions(p);
    std::string_view q;
    while (questions.next(q)) {
      if (!q.empty()) addDNSName(q);
    }
  }
}

namespace {

// The key of an address: IPv4-mapped IPv6 is keyed (and written) as IPv4, so
// that one endpoint text has one key.
template <class Key>
void setAddr(Key& k, const uint8_t* addr, uint8_t len) {
  if (len == 16 && std::memcmp(addr, kIPv4MappedPrefix, 12) == 0) {
    addr += 12;
    len = 4;
  }
  k.len = len;
  std::memcpy(k.bytes, addr, len);
}

template <class Key>
uint64_t hashAddr(const Key& k) {
  return mix(load64(k.bytes) ^ mix(load64(k.bytes + 8) + k.len));
}

template <class Key>
bool sameAddr(const Key& a, const Key& b) {
  return a.len == b.len && std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

}  // namespace

void CaptureAccumulator::addTalker(const uint8_t* addr, uint8_t len, size_t length) {
  AddrKey key;
  setAddr(key, addr, len);
  size_t slot = hashAddr(key) & (kTalkerSlots - 1);
  for (;;) {
    const int16_t idx = talkerSlots_[slot];
    if (idx < 0) break;
    Talker& t = talkers_[static_cast<size_t>(idx)];
    if (sameAddr(t.addr, key)) {
      ++t.packets;
      t.bytes += static_cast<int64_t>(length);
      return;
    }
    slot = (slot + 1) & (kTalkerSlots - 1);
  }
  if (talkers_.size() >= kMaxCaptureTalkers) return;
  talkerSlots_[slot] = static_cast<int16_t>(talkers_.size());
  talkers_.push_back(Talker{key, 1, static_cast<int64_t>(length)});
}

void CaptureAccumulator::addFlow(const DecodedPacket& p, TransportLayer proto, ProtocolName l7,
                                 size_t length, int64_t nowNanos) {
  if (p.network == NetworkLayer::none) return;
  FlowKey key;
  setAddr(key.src, p.srcAddr, p.addrLen);
  setAddr(key.dst, p.dstAddr, p.addrLen);
  key.srcPort = p.srcPort;
  key.dstPort = p.dstPort;
  key.proto = proto;
  const uint64_t h =
      mix(hashAddr(key.src) ^ (hashAddr(key.dst) * 31) ^
          ((static_cast<uint64_t>(key.srcPort) << 24) | (static_cast<uint64_t>(key.dstPort) << 8) |
           static_cast<uint64_t>(proto)));
  size_t slot = h & (kFlowSlots - 1);
  Flow* flow = nullptr;
  for (;;) {
    const int16_t idx = flowSlots_[slot];
    if (idx < 0) break;
    Flow& f = flows_[static_cast<size_t>(idx)];
    if (f.key.srcPort == key.srcPort && f.key.dstPort == key.dstPort && f.key.proto == proto &&
        sameAddr(f.key.src, key.src) && sameAddr(f.key.dst, key.dst)) {
      flow = &f;
      break;
    }
    slot = (slot + 1) & (kFlowSlots - 1);
  }
  if (flow == nullptr) {
    if (flows_.size() >= kMaxCaptureFlows) return;
    flowSlots_[slot] = static_cast<int16_t>(flows_.size());
    flows_.push_back(Flow{key, l7, 0, 0, nowNanos, nowNanos});
    flow = &flows_.back();
  }
  ++flow->packets;
  flow->bytes += static_cast<int64_t>(length);
  flow->lastSeenNanos = nowNanos;
  if (flow->l7 == ProtocolName::tcp || flow->l7 == ProtocolName::udp) flow->l7 = l7;
}

void CaptureAccumulator::addDNSName(std::string_view name) {
  if (dnsNameCount_ >= kMaxCaptureDNSNames) return;
  for (size_t i = 0; i < dnsNameCount_; ++i) {
    if (dnsNames_[i] == name) return;
  }
  dnsNames_[dnsNameCount_++].assign(name);
}

std::optional<CaptureSummary> CaptureAccumulator::summary() const {
  bool anyCount = false;
  for (int64_t c : protocolCounts_) anyCount = anyCount || c != 0;
  if (!anyCount && talkers_.empty() && dnsNameCount_ == 0) return std::nullopt;

  CaptureSummary s;
  for (size_t i = 0; i < kProtocolNameCount; ++i) {
    if (protocolCounts_[i] != 0) {
      s.protocols.emplace_back(std::string(kProtocolNames[i]), protocolCounts_[i]);
    }
  }
  std::sort(s.protocols.begin(), s.protocols.end());

  std::vector<CaptureTalker> talkers;
  talkers.reserve(talkers_.size());
  for (const Talker& t : talkers_) {
    talkers.push_back(CaptureTalker{canonicalIPText(t.addr.bytes, t.addr.len), t.packets, t.bytes});
  }
  std::sort(talkers.begin(), talkers.end(), [](const CaptureTalker& a, const CaptureTalker& b) {
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    return a.endpoint < b.endpoint;
  });
  if (talkers.size() > kSummaryTalkers) talkers.resize(kSummaryTalkers);
  s.topTalkers = std::move(talkers);

  s.dnsQueries.assign(dnsNames_.begin(),
                      dnsNames_.begin() + static_cast<std::ptrdiff_t>(dnsNameCount_));
  std::sort(s.dnsQueries.begin(), s.dnsQueries.end());
  if (s.dnsQueries.size() > kSummaryDNSNames) s.dnsQueries.resize(kSummaryDNSNames);

  // Sort indexes first: only the kept flows get their text.
  std::vector<const Flow*> order;
  order.reserve(flows_.size());
  for (const Flow& f : flows_) order.push_back(&f);
  std::stable_sort(order.begin(), order.end(), [](const Flow* a, const Flow* b) {
    if (a->bytes != b->bytes) return a->bytes > b->bytes;
    return a->firstSeenNanos < b->firstSeenNanos;
  });
  if (order.size() > kSummaryFlows) order.resize(kSummaryFlows);
  for (const Flow* f : order) {
    CaptureFlow out;
    out.srcIP = canonicalIPText(f->key.src.bytes, f->key.src.len);
    out.dstIP = canonicalIPText(f->key.dst.bytes, f->key.dst.len);
    out.srcPort = f->key.srcPort;
    out.dstPort = f->key.dstPort;
    out.proto = f->key.proto == TransportLayer::udp ? "udp" : "tcp";
    out.l7 = std::string(protocolNameText(f->l7));
    out.packets = f->packets;
    out.bytes = f->bytes;
    out.firstSeen = wallTimeOf(f->firstSeenNanos);
    out.lastSeen = wallTimeOf(f->lastSeenNanos);
    s.flows.push_back(std::move(out));
  }
  return s;
}

protocol::JSON CaptureSummary::toJSON() const {
  using protocol::JSON;
  JSON j = JSON::object();
  if (!protocols.empty()) {
    JSON p = JSON::object();
    for (const auto& [name, count] : protocols) p[name] = count;
    j["protocols"] = std::move(p);
  }
  if (!topTalkers.empty()) {
    JSON a = JSON::array();
    for (const auto& t : topTalkers) {
      JSON o = JSON::object();
      o["endpoint"] = t.endpoint;
      o["packets"] = t.packets;
      o["bytes"] = t.bytes;
      a.push_back(std::move(o));
    }
    j["topTalkers"] = std::move(a);
  }
  if (!dnsQueries.empty()) j["dnsQueries"] = dnsQueries;
  if (!flows.empty()) {
    JSON a = JSON::array();
    for (const auto& f : flows) {
      JSON o = JSON::object();
      o["srcIP"] = f.srcIP;
      o["dstIP"] = f.dstIP;
      o["srcPort"] = f.srcPort;
      o["dstPort"] = f.dstPort;
      o["proto"] = f.proto;
      if (!f.l7.empty()) o["l7"] = f.l7;
      o["packets"] = f.packets;
      o["bytes"] = f.bytes;
      o["firstSeen"] = protocol::formatRFC3339Nano(f.firstSeen);
      o["lastSeen"] = protocol::formatRFC3339Nano(f.lastSeen);
      a.push_back(std::move(o));
    }
    j["flows"] = std::move(a);
  }
  return j;
}

}  // namespace tessivar
