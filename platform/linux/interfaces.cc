#include "platform/linux/interfaces.h"

#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

namespace tessivar::platform {
namespace {

namespace ip = boost::asio::ip;

std::optional<uint32_t> readU32(rtnetlink::Bytes value) {
  if (value.size() != sizeof(uint32_t)) return std::nullopt;
  uint32_t v = 0;
  std::memcpy(&v, value.data(), sizeof v);
  return v;
}

}  // namespace

InterfaceFlags interfaceFlagsFrom(unsigned ifFlags) {
  InterfaceFlags f;
  f.up = (ifFlags & IFF_UP) != 0;
  f.broadcast = (ifFlags & IFF_BROADCAST) != 0;
  f.loopback = (ifFlags & IFF_LOOPBACK) != 0;
  f.pointToPoint = (ifFlags & IFF_POINTOPOINT) != 0;
  f.multicast = (ifFlags & IFF_MULTICAST) != 0;
  f.running = (ifFlags & IFF_RUNNING) != 0;
  return f;
}

std::optional<NetworkInterface> decodeLinkMessage(rtnetlink::Bytes payload) {
  auto hdr = rtnetlink::readHeader<ifinfomsg>(payload);
  if (!hdr) return std::nullopt;
  NetworkInterface out;
  out.index = hdr->ifi_index;
  out.flags = interfaceFlagsFrom(hdr->ifi_flags);
  auto attrs = rtnetlink::parseAttributes(payload, sizeof(ifinfomsg));
  if (auto name = rtnetlink::findAttribute(attrs, IFLA_IFNAME)) {
    auto end = std::find(name->begin(), name->end(), uint8_t{0});
    out.name.assign(name->begin(), end);
  }
  if (auto mtu = rtnetlink::findAttribute(attrs, IFLA_MTU)) {
    if (auto v = readU32(*mtu)) out.mtu = *v;
  }
  if (auto addr = rtnetlink::findAttribute(attrs, IFLA_ADDRESS)) {
    out.hardwareAddr.assign(addr->begin(), addr->end());
  }
  return out;
}

std::optional<IndexedAddress> decodeAddressMessage(rtnetlink::Bytes payload) {
  auto hdr = rtnetlink::readHeader<ifaddrmsg>(payload);
  if (!hdr) return std::nullopt;
  size_t want;
  if (hdr->ifa_family == AF_INET) {
    want = 4;
  } else if (hdr->ifa_family == AF_INET6) {
    want = 16;
  } else {
    return std::nullopt;
  }
  auto attrs = rtnetlink::parseAttributes(payload, sizeof(ifaddrmsg));
  // On a point-to-point link IFA_ADDRESS is the peer; IFA_LOCAL is ours.
  auto value = rtnetlink::findAttribute(attrs, IFA_LOCAL);
  if (!value) value = rtnetlink::findAttribute(attrs, IFA_ADDRESS);
  if (!value || value->size() != want) return std::nullopt;

  IndexedAddress out;
  out.index = hdr->ifa_index;
  out.address.prefixLength = hdr->ifa_prefixlen;
  if (want == 4) {
    ip::address_v4::bytes_type b;
    std::copy(value->begin(), value->end(), b.begin());
    out.address.ip = ip::address_v4(b);
  } else {
    ip::address_v6::bytes_type b;
    std::copy(value->begin(), value->end(), b.begin());
    out.address.ip = ip::address_v6(b);
  }
  return out;
}

std::vector<NetworkInterface> assembleInterfaces(std::vector<NetworkInterface> links,
                                                 const std::vector<IndexedAddress>& addresses) {
  std::map<int64_t, NetworkInterface*> byIndex;
  for (auto& l : links) byIndex.emplace(l.index, &l);
  for (const auto& a : addresses) {
    auto it = byIndex.find(a.index);
    if (it != byIndex.end()) it->second->addresses.push_back(a.address);
  }
  return links;
}

Result<std::vector<NetworkInterface>> listInterfaces(const CancelToken& token) {
  std::vector<NetworkInterface> links;
  ifinfomsg linkReq{};
  linkReq.ifi_family = AF_UNSPEC;
  Status st =
      rtnetlink::dump(token, RTM_GETLINK,
                      rtnetlink::Bytes(reinterpret_cast<const uint8_t*>(&linkReq), sizeof linkReq),
                      [&](const rtnetlink::Message& m) {
                        if (m.type != RTM_NEWLINK) return;
                        if (auto l = decodeLinkMessage(m.payload)) links.push_back(std::move(*l));
                      });
  if (!st.ok()) return st.error().wrap("interfaces");

  std::vector<IndexedAddress> addresses;
  ifaddrmsg addrReq{};
  addrReq.ifa_family = AF_UNSPEC;
  Status ast =
      rtnetlink::dump(token, RTM_GETADDR,
                      rtnetlink::Bytes(reinterpret_cast<const uint8_t*>(&addrReq), sizeof addrReq),
                      [&](const rtnetlink::Message& m) {
                        if (m.type != RTM_NEWADDR) return;
                        if (auto a = decodeAddressMessage(m.payload))
                          addresses.push_back(std::move(*a));
                      });
  if (!ast.ok()) addresses.clear();  // listed without addresses
  return assembleInterfaces(std::move(links), addresses);
}

}  // namespace tessivar::platform
