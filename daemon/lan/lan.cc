#include "daemon/lan/lan.h"

#include <chrono>
#include <mutex>

#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "platform/linux/interfaces.h"
#include "platform/linux/neighbors.h"

namespace tessivar {
namespace {

protocol::Json stringArray(const std::vector<std::string>& items) {
  protocol::Json a = protocol::Json::array();
  for (const auto& s : items) a.push_back(s);
  return a;
}

// The name the system gives an index right now (for an interface that came
// after the link dump); empty when there is none.
std::string systemInterfaceName(int64_t index) {
  if (index <= 0 || index > UINT32_MAX) return {};
  char buf[IF_NAMESIZE] = {};
  if (::if_indextoname(static_cast<unsigned>(index), buf) == nullptr) return {};
  return buf;
}

std::vector<lanNeighbor> collectNeighbors(const CancelToken& token, const interfaceNameFn& nameOf) {
  std::vector<lanNeighbor> out;
  for (int family : {AF_INET, AF_INET6}) {
    auto part = kernelNeighbors(family, token, nameOf);
    if (!part.ok()) continue;  // that table contributes nothing
    out.insert(out.end(), std::make_move_iterator(part->begin()),
               std::make_move_iterator(part->end()));
  }
  sortLANNeighbors(out);
  return out;
}

// Whether the kernel's table for `family` can be dumped. The answer is kept
// for a few seconds: health and capabilities.get ask on every call and a
// phone may call them many times a second.
bool neighborSourceWorks(int family) {
  struct cached {
    std::mutex mu;
    std::chrono::steady_clock::time_point checked{};
    bool works = false;
  };
  static cached v4, v6;
  cached& c = family == AF_INET ? v4 : v6;
  auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lk(c.mu);
    if (c.checked != std::chrono::steady_clock::time_point{} &&
        now - c.checked < std::chrono::seconds(5)) {
      return c.works;
    }
  }
  bool works = kernelNeighbors(family, CancelToken(), nullptr).ok();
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

std::string formatHardwareAddr(std::span<const uint8_t> bytes) {
  if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; })) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out.push_back(':');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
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
  auto interfaces = enumerateLANInterfaces(token);
  if (!interfaces.ok()) return interfaces.error();

  std::map<int64_t, std::string> names;
  for (const auto& i : *interfaces) names.emplace(i.index, i.name);
  auto nameOf = [&names](int64_t index) {
    auto it = names.find(index);
    return it != names.end() ? it->second : systemInterfaceName(index);
  };

  lanSnapshotResult out;
  out.interfaces = std::move(interfaces).value();
  out.neighbors = collectNeighbors(token, nameOf);
  return out;
}

std::vector<lanNeighbor> lanNeighbors(const CancelToken& token) {
  // Each lookup costs a socket and an ioctl; a table names few interfaces.
  std::map<int64_t, std::string> seen;
  return collectNeighbors(token, [&seen](int64_t index) {
    auto it = seen.find(index);
    if (it == seen.end()) it = seen.emplace(index, systemInterfaceName(index)).first;
    return it->second;
  });
}

bool arpAvailable() {
  return neighborSourceWorks(AF_INET);
}
bool ndpAvailable() {
  return neighborSourceWorks(AF_INET6);
}

}  // namespace tessivar
