#include "app/core/lan_notices.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "base/hardware_addr.h"
#include "base/ip_text.h"
#include "vendors/vendors.h"

namespace tessivar::app {
namespace {

using nlohmann::json;

const char* const kDot = " \u00B7 ";

struct Entry {
  std::string ip;        // canonical
  std::string hardware;  // padded; empty when none or not an address
  bool ipv6 = false;
};

std::string canonicalIP(std::string_view text) {
  auto ip = parseIPLiteral(text);
  return ip ? canonicalIPText(*ip) : std::string(text);
}

// The neighbours of one list of the payload that have an IP address.
std::vector<Entry> entries(const json& payload, const char* key) {
  std::vector<Entry> out;
  auto list = payload.find(key);
  if (list == payload.end() || !list->is_array()) return out;
  for (const auto& n : *list) {
    if (!n.is_object()) continue;
    auto ip = n.find("ip");
    if (ip == n.end() || !ip->is_string() || ip->get_ref<const std::string&>().empty()) continue;
    Entry e;
    e.ip = canonicalIP(ip->get_ref<const std::string&>());
    if (auto hw = n.find("hardwareAddr"); hw != n.end() && hw->is_string()) {
      e.hardware = paddedHardwareAddr(hw->get_ref<const std::string&>());
    }
    auto family = n.find("family");
    e.ipv6 = family != n.end() && family->is_string() ? *family == "ipv6"
                                                      : e.ip.find(':') != std::string::npos;
    out.push_back(std::move(e));
  }
  return out;
}

// A hardware address that stands for a device: a unicast one.
bool namesADevice(const std::string& padded) {
  auto kind = vendors::classifyHardwareAddr(padded).kind;
  return kind == vendors::HardwareAddrKind::universal || kind == vendors::HardwareAddrKind::local;
}

void addAddress(NoticeDevice& d, const std::string& ip, bool ipv6) {
  if (std::find(d.addresses.begin(), d.addresses.end(), ip) != d.addresses.end()) return;
  if (ipv6) {
    d.addresses.push_back(ip);
    return;
  }
  // IPv4 before every IPv6 address, in the order they came.
  auto firstV6 = std::find_if(d.addresses.begin(), d.addresses.end(), [](const std::string& a) {
    return a.find(':') != std::string::npos;
  });
  d.addresses.insert(firstV6, ip);
}

std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string deviceLine(const NoticeDevice& d) {
  std::string addresses;
  for (const auto& a : d.addresses) addresses += (addresses.empty() ? "" : ", ") + a;
  return addresses + kDot + d.hardwareAddr + kDot + d.maker;
}

std::string changeLine(const HardwareChange& c) {
  return c.address + (c.gateway ? " (default gateway)" : "") + ": " + c.before + " (" +
         c.beforeMaker + ") \u2192 " + c.after + " (" + c.afterMaker + ")";
}

// The first kNoticeListed lines, then "and N more" for the rest.
template <class T, class F>
void listLines(std::vector<std::string>& lines, const std::vector<T>& items, F line) {
  const size_t shown = items.size() <= kNoticeListed + 1 ? items.size() : kNoticeListed;
  for (size_t i = 0; i < shown; ++i) lines.push_back(line(items[i]));
  if (shown < items.size())
    lines.push_back("and " + std::to_string(items.size() - shown) + " more");
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
  return out;
}

}  // namespace

std::string makerLabel(std::string_view paddedHardwareAddr, const MakerFn& maker) {
  auto kind = vendors::classifyHardwareAddr(paddedHardwareAddr).kind;
  if (kind == vendors::HardwareAddrKind::local) return "private address";
  std::string name;
  if (kind == vendors::HardwareAddrKind::universal && maker) name = maker(paddedHardwareAddr);
  return name.empty() ? "unknown maker" : name;
}

std::optional<LanChanges> readLanDelta(std::string_view payload, const MakerFn& maker,
                                       const std::set<std::string>& gateways) {
  auto doc = json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto added = entries(doc, "added");
  const auto removed = entries(doc, "removed");
  std::set<std::string> gatewayIPs;
  for (const auto& g : gateways) gatewayIPs.insert(canonicalIP(g));

  LanChanges out;
  std::set<std::string> changedIPs;
  std::map<std::string, size_t> deviceOf;  // hardware address -> index in out.joined
  for (const auto& a : added) {
    if (a.hardware.empty() || !namesADevice(a.hardware)) continue;
    // The same address with another hardware address before: a change.
    auto before = std::find_if(removed.begin(), removed.end(), [&](const Entry& r) {
      return r.ip == a.ip && r.ipv6 == a.ipv6 && !r.hardware.empty() && r.hardware != a.hardware;
    });
    if (before != removed.end()) {
      if (changedIPs.insert(a.ip).second) {
        out.changed.push_back({a.ip, before->hardware, makerLabel(before->hardware, maker),
                               a.hardware, makerLabel(a.hardware, maker),
                               gatewayIPs.count(a.ip) != 0});
      }
      continue;
    }
    // A hardware address the delta also took away (on another address or
    // interface) belongs to a device that was there already.
    bool known = std::any_of(removed.begin(), removed.end(),
                             [&](const Entry& r) { return r.hardware == a.hardware; });
    if (known) continue;
    auto [it, fresh] = deviceOf.try_emplace(a.hardware, out.joined.size());
    if (fresh) out.joined.push_back({{}, a.hardware, makerLabel(a.hardware, maker)});
    addAddress(out.joined[it->second], a.ip, a.ipv6);
  }
  return out;
}

LanChanges mergeLanChanges(const std::vector<LanChanges>& deltas) {
  LanChanges out;
  std::map<std::string, size_t> deviceOf;
  for (const auto& d : deltas) {
    for (const auto& dev : d.joined) {
      auto [it, fresh] = deviceOf.try_emplace(dev.hardwareAddr, out.joined.size());
      if (fresh) {
        out.joined.push_back(dev);
        continue;
      }
      for (const auto& a : dev.addresses) {
        addAddress(out.joined[it->second], a, a.find(':') != std::string::npos);
      }
    }
    // Every change stays, in order: an address that went to another
    // hardware address and back is still worth seeing.
    out.changed.insert(out.changed.end(), d.changed.begin(), d.changed.end());
  }
  return out;
}

std::optional<DesktopNotice> lanNotice(const LanChanges& changes) {
  if (changes.empty()) return std::nullopt;
  DesktopNotice n;
  std::vector<std::string> lines;
  const auto& joined = changes.joined;
  if (changes.changed.empty()) {
    n.summary = joined.size() == 1 ? "New device on your network"
                                   : std::to_string(joined.size()) + " new devices on your network";
    listLines(lines, joined, deviceLine);
    n.body = joinLines(lines);
    return n;
  }

  const auto& changed = changes.changed;
  const auto gateway = std::find_if(changed.begin(), changed.end(),
                                    [](const HardwareChange& c) { return c.gateway; });
  n.urgency = gateway != changed.end() ? NoticeUrgency::critical : NoticeUrgency::normal;
  n.warning = true;
  if (changed.size() == 1) {
    const auto& c = changed.front();
    n.summary = "Hardware address changed for " + c.address;
    if (c.gateway) {
      lines.push_back(
          "This is your default gateway: another device may be answering in its place.");
    }
    lines.push_back("Before: " + c.before + kDot + c.beforeMaker);
    lines.push_back("Now: " + c.after + kDot + c.afterMaker);
  } else {
    std::set<std::string> addresses;
    for (const auto& c : changed) addresses.insert(c.address);
    n.summary = addresses.size() == 1 ? "Hardware address changed for " + changed.front().address
                                      : "Hardware addresses changed for " +
                                            std::to_string(addresses.size()) + " addresses";
    if (gateway != changed.end()) {
      lines.push_back("One is your default gateway, " + gateway->address +
                      ": another device may be answering in its place.");
    }
    listLines(lines, changed, changeLine);
  }
  if (!joined.empty()) {
    lines.push_back(joined.size() == 1
                        ? std::string("Also new on your network:")
                        : "Also " + plural(joined.size(), "new device", "new devices") +
                              " on your network:");
    listLines(lines, joined, deviceLine);
  }
  n.body = joinLines(lines);
  return n;
}

std::vector<DesktopNotice> lanNotices(const std::vector<LanChanges>& deltas, int64_t unread) {
  std::vector<LanChanges> telling;
  for (const auto& d : deltas) {
    if (!d.empty()) telling.push_back(d);
  }
  std::vector<DesktopNotice> out;
  if (telling.size() <= kSeparateNoticesAtMost && unread <= 0) {
    for (const auto& d : telling) out.push_back(*lanNotice(d));
    return out;
  }
  auto merged = lanNotice(mergeLanChanges(telling));
  if (!merged) return out;
  if (unread > 0) {
    merged->body += "\nand " + plural(static_cast<size_t>(unread), "earlier network change",
                                      "earlier network changes");
  }
  out.push_back(std::move(*merged));
  return out;
}

}  // namespace tessivar::app
