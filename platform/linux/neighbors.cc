#include "platform/linux/neighbors.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include "base/hardware_addr.h"

namespace tessivar::platform {

std::string neighborStateWord(uint16_t nudState) {
  static constexpr std::pair<uint16_t, const char*> kWords[] = {
      {NUD_INCOMPLETE, "incomplete"}, {NUD_REACHABLE, "reachable"}, {NUD_STALE, "stale"},
      {NUD_DELAY, "delay"},           {NUD_PROBE, "probe"},         {NUD_FAILED, "failed"},
      {NUD_PERMANENT, "permanent"},
  };
  for (const auto& [bit, word] : kWords) {
    if (nudState & bit) return word;
  }
  return {};
}

std::optional<Neighbor> decodeNeighborMessage(rtnetlink::Bytes payload, int family,
                                              const InterfaceNameFn& nameOf) {
  auto hdr = rtnetlink::readHeader<ndmsg>(payload);
  if (!hdr || hdr->ndm_family != family) return std::nullopt;
  // Entries in no resolution state at all ("noarp", "none": multicast
  // mappings, loopback's 0.0.0.0) are the kernel's bookkeeping, not hosts
  // seen on the LAN; like `ip neigh`, leave them out.
  if ((hdr->ndm_state & ~(NUD_NOARP | NUD_NONE)) == 0) return std::nullopt;
  size_t want;
  if (family == AF_INET) {
    want = 4;
  } else if (family == AF_INET6) {
    want = 16;
  } else {
    return std::nullopt;
  }
  auto attrs = rtnetlink::parseAttributes(payload, sizeof(ndmsg));
  auto dst = rtnetlink::findAttribute(attrs, NDA_DST);
  if (!dst || dst->size() != want) return std::nullopt;
  char buf[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(family, dst->data(), buf, sizeof buf) == nullptr) return std::nullopt;
  Neighbor out;
  out.ip = buf;
  if (auto ll = rtnetlink::findAttribute(attrs, NDA_LLADDR)) {
    out.hardwareAddr = formatHardwareAddr(*ll);
  }
  if (nameOf) out.interface = nameOf(hdr->ndm_ifindex);
  out.state = neighborStateWord(hdr->ndm_state);
  return out;
}

Result<std::vector<Neighbor>> readNeighbors(IPFamily which, const CancelToken& token,
                                            const InterfaceNameFn& nameOf) {
  const int family = which == IPFamily::v4 ? AF_INET : AF_INET6;
  std::vector<Neighbor> out;
  ndmsg req{};
  req.ndm_family = static_cast<uint8_t>(family);
  Status st = rtnetlink::dump(token, RTM_GETNEIGH,
                              rtnetlink::Bytes(reinterpret_cast<const uint8_t*>(&req), sizeof req),
                              [&](const rtnetlink::Message& m) {
                                if (m.type != RTM_NEWNEIGH) return;
                                if (auto n = decodeNeighborMessage(m.payload, family, nameOf))
                                  out.push_back(std::move(*n));
                              });
  if (!st.ok()) return st.error().wrap(which == IPFamily::v4 ? "arp table" : "ndp table");
  return out;
}

bool neighborTableReadable(IPFamily family) {
  return readNeighbors(family, CancelToken(), nullptr).ok();
}

}  // namespace tessivar::platform
