#include "daemon/lan/lan.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <tuple>

#include "base/hardware_addr.h"
#include "base/ip_scope.h"

namespace tessivar {
namespace {

protocol::Json stringArray(const std::vector<std::string>& items) {
  protocol::Json a = protocol::Json::array();
  for (const auto& s : items) a.push_back(s);
  return a;
}

std::vector<lanNeighbor> collectNeighbors(const CancelToken& token,
                                          const platform::InterfaceNameFn& nameOf) {
  std::vector<lanNeighbor> out;
  for (auto family : {platform::IPFamily::v4, platform::IPFamily::v6}) {
    auto part = platform::readNeighbors(family, token, nameOf);
    if (!part.ok()) continue;  // that table contributes nothing
    for (const auto& entry : *part) out.push_back(toLANNeighbor(entry, family));
  }
  sortLANNeighbors(out);
  return out;
}

// Whether the table for `family` can be read. The answer is kept for a few
// seconds: health and capabilities.get ask on every call and a phone may call
// them many times a second.
bool neighborSourceWorks(platform::IPFamily family) {
  struct cached {
    std::mutex mu;
    std::chrono::steady_clock::time_point checked{};
    bool works = false;
  };
  static cached v4, v6;
  cached& c = family == platform::IPFamily::v4 ? v4 : v6;
  auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lk(c.mu);
    if (c.checked != std::chrono::steady_clock::time_point{} &&
        now - c.checked < std::chrono::seconds(5)) {
      return c.works;
    }
  }
  bool works = platform::neighborTableReadable(family);
  std::lock_guard lk(c.mu);
  c.checked = now;
  c.works = works;
  return works;
}

}  // namespace

protocol::Json lanInterface::toJson() const {
  protocol::Json j = protocol::Json::object();
  j["name"] = name;
  j["index"] = index;
  j["mtu"] = mtu;
  if (!hardwareAddr.empty()) j["hardwareAddr"] = hardwareAddr;
  if (!flags.empty()) j["flags"] = stringArray(flags);
  if (!addresses.empty()) j["addresses"] = stringArray(addresses);
  if (!privateIPv4.empty()) j["privateIPv4"] = stringArray(privateIPv4);
  return j;
}

protocol::Json lanNeighbor::toJson() const {
  protocol::Json j = protocol::Json::object();
  j["ip"] = ip;
  if (!hardwareAddr.empty()) j["hardwareAddr"] = hardwareAddr;
  if (!interface.empty()) j["interface"] = interface;
  j["family"] = family;
  j["source"] = source;
  if (!state.empty()) j["state"] = state;
  return j;
}

protocol::Json lanSnapshotResult::toJson() const {
  protocol::Json j = protocol::Json::object();
  protocol::Json ifs = protocol::Json::array();
  for (const auto& i : interfaces) ifs.push_back(i.toJson());
  j["interfaces"] = std::move(ifs);
  if (!neighbors.empty()) {
    protocol::Json ns = protocol::Json::array();
    for (const auto& n : neighbors) ns.push_back(n.toJson());
    j["neighbors"] = std::move(ns);
  }
  return j;
}

std::vector<std::string> interfaceFlagNames(const platform::InterfaceFlags& flags) {
  const std::pair<bool, const char*> order[] = {
      {flags.up, "up"},
      {flags.broadcast, "broadcast"},
      {flags.loopback, "loopback"},
      {flags.pointToPoint, "point-to-point"},
      {flags.multicast, "multicast"},
      {flags.running, "running"},
  };
  std::vector<std::string> names;
  for (const auto& [set, name] : order) {
    if (set) names.emplace_back(name);
  }
  return names;
}

std::string interfaceAddressText(const platform::InterfaceAddress& address) {
  return address.ip.to_string() + "/" + std::to_string(address.prefixLength);
}

std::string privateIPv4Text(const boost::asio::ip::address& ip) {
  namespace asio = boost::asio::ip;
  if (ip.is_v4()) return isPrivateIPv4(ip.to_v4()) ? ip.to_string() : std::string();
  if (!ip.to_v6().is_v4_mapped()) return {};
  auto v4 = asio::make_address_v4(asio::v4_mapped, ip.to_v6());
  return isPrivateIPv4(v4) ? v4.to_string() : std::string();
}

lanInterface toLANInterface(const platform::NetworkInterface& interface) {
  lanInterface out;
  out.name = interface.name;
  out.index = interface.index;
  out.mtu = interface.mtu;
  out.hardwareAddr = formatHardwareAddr(interface.hardwareAddr);
  out.flags = interfaceFlagNames(interface.flags);
  for (const auto& a : interface.addresses) {
    out.addresses.push_back(interfaceAddressText(a));
    if (auto p = privateIPv4Text(a.ip); !p.empty()) out.privateIPv4.push_back(std::move(p));
  }
  std::sort(out.addresses.begin(), out.addresses.end());
  std::sort(out.privateIPv4.begin(), out.privateIPv4.end());
  return out;
}

lanNeighbor toLANNeighbor(const platform::Neighbor& entry, platform::IPFamily family) {
  const bool v4 = family == platform::IPFamily::v4;
  return lanNeighbor{entry.ip,           entry.hardwareAddr, entry.interface, v4 ? "ipv4" : "ipv6",
                     v4 ? "arp" : "ndp", entry.state};
}

void sortLANInterfaces(std::vector<lanInterface>& interfaces) {
  std::stable_sort(interfaces.begin(), interfaces.end(), [](const auto& a, const auto& b) {
    return std::tie(a.name, a.index) < std::tie(b.name, b.index);
  });
}

void sortLANNeighbors(std::vector<lanNeighbor>& neighbors) {
  std::stable_sort(neighbors.begin(), neighbors.end(), [](const auto& a, const auto& b) {
    return std::tie(a.interface, a.family, a.ip) < std::tie(b.interface, b.family, b.ip);
  });
}

Result<lanSnapshotResult> lanSnapshot(const CancelToken& token) {
  auto interfaces = platform::listInterfaces(token);
  if (!interfaces.ok()) return interfaces.error();

  std::map<int64_t, std::string> names;
  for (const auto& i : *interfaces) names.emplace(i.index, i.name);
  auto nameOf = [&names](int64_t index) {
    auto it = names.find(index);
    return it != names.end() ? it->second : platform::interfaceName(index);
  };

  lanSnapshotResult out;
  out.interfaces.reserve(interfaces->size());
  for (const auto& i : *interfaces) out.interfaces.push_back(toLANInterface(i));
  sortLANInterfaces(out.interfaces);
  out.neighbors = collectNeighbors(token, nameOf);
  return out;
}

std::vector<lanNeighbor> lanNeighbors(const CancelToken& token) {
  // Each lookup costs a socket and an ioctl; a table names few interfaces.
  std::map<int64_t, std::string> seen;
  return collectNeighbors(token, [&seen](int64_t index) {
    auto it = seen.find(index);
    if (it == seen.end()) it = seen.emplace(index, platform::interfaceName(index)).first;
    return it->second;
  });
}

bool arpAvailable() {
  return neighborSourceWorks(platform::IPFamily::v4);
}
bool ndpAvailable() {
  return neighborSourceWorks(platform::IPFamily::v6);
}

}  // namespace tessivar
