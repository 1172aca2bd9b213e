#include "platform/linux/interfaces.h"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

namespace tessivar {
namespace {

std::string addressText(int family, const uint8_t* bytes) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(family, bytes, buf, sizeof buf) == nullptr) return {};
  return buf;
}

std::optional<uint32_t> readU32(rtnetlink::Bytes value) {
  if (value.size() != sizeof(uint32_t)) return std::nullopt;
  uint32_t v = 0;
  std::memcpy(&v, value.data(), sizeof v);
  return v;
}

}  // namespace

std::vector<std::string> interfaceFlagNames(unsigned ifFlags) {
  static constexpr std::pair<unsigned, const char*> kOrder[] = {
      {IFF_UP, "up"},
      {IFF_BROADCAST, "broadcast"},
      {IFF_LOOPBACK, "loopback"},
      {IFF_POINTOPOINT, "point-to-point"},
      {IFF_MULTICAST, "multicast"},
      {IFF_RUNNING, "running"},
  };
  std::vector<std::string> names;
  for (const auto& [bit, name] : kOrder) {
    if (ifFlags & bit) names.emplace_back(name);
  }
  return names;
}

bool isPrivateIPv4(std::span<const uint8_t, 4> b) {
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
}

std::optional<lanInterface> decodeLinkMessage(rtnetlink::Bytes payload) {
  auto hdr = rtnetlink::readHeader<ifinfomsg>(payload);
  if (!hdr) return std::nullopt;
  lanInterface out;
  out.index = hdr->ifi_index;
  out.flags = interfaceFlagNames(hdr->ifi_flags);
  auto attrs = rtnetlink::parseAttributes(payload, sizeof(ifinfomsg));
  if (auto name = rtnetlink::findAttribute(attrs, IFLA_IFNAME)) {
    auto end = std::find(name->begin(), name->end(), uint8_t{0});
    out.name.assign(name->begin(), end);
  }
  if (auto mtu = rtnetlink::findAttribute(attrs, IFLA_MTU)) {
    if (auto v = readU32(*mtu)) out.mtu = *v;
  }
  if (auto addr = rtnetlink::findAttribute(attrs, IFLA_ADDRESS)) {
    out.hardwareAddr = formatHardwareAddr(*addr);
  }
  return out;
}

std::optional<interfaceAddress> decodeAddressMessage(rtnetlink::Bytes payload) {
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

  interfaceAddress out;
  out.index = hdr->ifa_index;
  std::string text = addressText(hdr->ifa_family, value->data());
  if (text.empty()) return std::nullopt;
  out.cidr = text + "/" + std::to_string(hdr->ifa_prefixlen);

  const uint8_t* v4 = nullptr;
  if (want == 4) {
    v4 = value->data();
  } else {
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(value->data(), kMapped, sizeof kMapped) == 0) v4 = value->data() + 12;
  }
  if (v4 != nullptr && isPrivateIPv4(std::span<const uint8_t, 4>(v4, 4))) {
    out.privateIPv4 = addressText(AF_INET, v4);
  }
  return out;
}

std::vector<lanInterface> assembleInterfaces(std::vector<lanInterface> links,
                                             const std::vector<interfaceAddress>& addresses) {
  std::map<int64_t, lanInterface*> byIndex;
  for (auto& l : links) byIndex.emplace(l.index, &l);
  for (const auto& a : addresses) {
    auto it = byIndex.find(a.index);
    if (it == byIndex.end()) continue;
    it->second->addresses.push_back(a.cidr);
    if (!a.privateIPv4.empty()) it->second->privateIPv4.push_back(a.privateIPv4);
  }
  for (auto& l : links) {
    std::sort(l.addresses.begin(), l.addresses.end());
    std::sort(l.privateIPv4.begin(), l.privateIPv4.end());
  }
  sortLANInterfaces(links);
  return links;
}

Result<std::vector<lanInterface>> enumerateLANInterfaces(const CancelToken& token) {
  std::vector<lanInterface> links;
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

  std::vector<interfaceAddress> addresses;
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

}  // namespace tessivar
