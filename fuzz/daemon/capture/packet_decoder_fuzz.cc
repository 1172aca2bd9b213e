// The packet decoder and the capture accumulator on captured bytes. The
// first byte picks the link type; the rest is a run of packets, each
// preceded by a one-byte length.
#include <cstddef>
#include <cstdint>
#include <string>

#include "daemon/capture/capture_summary.h"
#include "daemon/capture/packet_decoder.h"
#include "fuzz/support/fuzz_support.h"
#include "protocol/wire_json.h"

using namespace tessivar;

namespace {
constexpr int kLinkTypes[] = {linktype::kNull,
                              linktype::kEthernet,
                              linktype::kRawDLT,
                              linktype::kRawDLTOpenBSD,
                              linktype::kRaw,
                              linktype::kLoop,
                              linktype::kLinuxSLL,
                              linktype::kIPv4,
                              linktype::kIPv6,
                              linktype::kLinuxSLL2,
                              9999};
}

// Cuts the input into packets, decodes each one and checks that the pointers and lengths the
// decoder returns stay inside that packet. The same bytes then go to one accumulator, whose
// summary is checked after the last packet.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The modulo maps any byte to an entry: with 11 entries, byte 13 picks index 2, kRawDLT.
  const int link = kLinkTypes[data[0] % std::size(kLinkTypes)];
  CaptureAccumulator acc;
  // A fixed time instead of the clock, so the same input gives the same run.
  const auto when = CaptureAccumulator::Clock::time_point{} + std::chrono::hours(500'000);
  size_t pos = 1, packets = 0;
  while (pos < size) {
    size_t len = data[pos++];
    // A length past the end is cut to what remains: with 3 bytes left, a length byte of 200 gives
    // a 3-byte packet. A length of 0 gives an empty packet, which still counts.
    if (len > size - pos) len = size - pos;
    std::span<const uint8_t> pkt(data + pos, len);
    pos += len;
    ++packets;
    auto p = decodePacket(pkt, link);
    if (p.network != NetworkLayer::none) {
      fuzz::check(p.addrLen == 4 || p.addrLen == 16, "address length");
      // Both ends are compared, since an address could start inside the packet and run past its
      // end.
      fuzz::check(p.srcAddr >= pkt.data() && p.srcAddr + p.addrLen <= pkt.data() + pkt.size(),
                  "source address inside the packet");
      fuzz::check(p.dstAddr >= pkt.data() && p.dstAddr + p.addrLen <= pkt.data() + pkt.size(),
                  "destination address inside the packet");
    }
    if (p.hasDNS()) {
      fuzz::check(p.dns >= pkt.data() && p.dns + p.dnsLen <= pkt.data() + pkt.size(),
                  "DNS message inside the packet");
      DNSQuestionNames names(p);
      std::string_view name;
      while (names.next(name)) fuzz::check(name.size() <= kMaxDNSNameText, "name length");
    }
    // Done for every packet, also one without a network layer, so `packets` equals the number of
    // observe calls.
    acc.observe(pkt, link, when);
  }
  auto summary = acc.summary();
  // An input of just the link byte holds no packet, so it must give no summary.
  fuzz::check(summary.has_value() == (packets > 0), "a summary when packets were seen");
  if (summary) fuzz::check(protocol::renderJSON(summary->toJSON()).ok(), "a summary renders");
  return 0;
}
