// The desktop's notices of LAN changes, without Qt: the payload of a
// "lan.delta" event (the daemon's record of neighbours that came and went)
// read into the devices that joined the network and the addresses that now
// answer with another hardware address, and the summary, body and urgency of
// the notice that tells the person at the desktop.
//
// A device is one hardware address: its IPv4 and IPv6 entries of one delta
// are one device. Hardware addresses are shown padded ("00:1b:63:0a:0b:0c")
// whatever form the neighbour table gave. An entry without a hardware address
// (an incomplete one) names no device; a group address is no device; an
// address that one delta removes and adds again with the same hardware
// address is the same device, and one that moved to another IP address is no
// new device either.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessivar::app {

// The maker's name of a universally administered hardware address (given
// padded); empty when no registry names it.
using MakerFn = std::function<std::string(std::string_view hardwareAddr)>;

struct NoticeDevice {
  std::vector<std::string> addresses;  // IPv4 first, then IPv6, each in the payload's order
  std::string hardwareAddr;            // padded
  std::string maker;                   // see makerLabel

  bool operator==(const NoticeDevice&) const = default;
};

// One IP address that the delta took away with one hardware address and
// gave back with another.
struct HardwareChange {
  std::string address;
  std::string before, beforeMaker;  // padded, and its maker label
  std::string after, afterMaker;
  bool gateway = false;  // the address is a default gateway of this computer

  bool operator==(const HardwareChange&) const = default;
};

// What one delta (or several, merged) has to tell.
struct LanChanges {
  std::vector<NoticeDevice> joined;
  std::vector<HardwareChange> changed;

  bool empty() const { return joined.empty() && changed.empty(); }
  bool operator==(const LanChanges&) const = default;
};

// "private address" for a locally administered address (phones make theirs
// up), the registered maker, or "unknown maker" when no registry names it.
std::string makerLabel(std::string_view paddedHardwareAddr, const MakerFn& maker);

// One "lan.delta" payload (its "added" and "removed" lists of neighbours,
// each with "ip", "hardwareAddr", "family"). `gateways` holds this computer's
// default gateways as IP text (any spelling). None when the payload is not a
// JSON object; entries that are not neighbour objects are skipped.
std::optional<LanChanges> readLanDelta(std::string_view payload, const MakerFn& maker,
                                       const std::set<std::string>& gateways);

// Several deltas as one: each device once (by hardware address, its
// addresses gathered) and every change, in the order they came.
LanChanges mergeLanChanges(const std::vector<LanChanges>& deltas);

enum class NoticeUrgency { low = 0, normal = 1, critical = 2 };

struct DesktopNotice {
  std::string summary;
  std::string body;  // plain text, lines joined by "\n"
  NoticeUrgency urgency = NoticeUrgency::normal;
  bool warning = false;  // a changed hardware address, not only new devices

  bool operator==(const DesktopNotice&) const = default;
};

// At most this many devices or changed addresses are listed in one notice;
// the rest are counted ("and 4 more").
inline constexpr size_t kNoticeListed = 3;
// More deltas than this in one read of the history give one notice for all.
inline constexpr size_t kSeparateNoticesAtMost = 3;

// The notice of one delta; none when it has nothing to tell (only departures).
//   "New device on your network" / "3 new devices on your network", a line
//   per device: "192.0.2.33 · f4:bd:9e:11:22:34 · Cisco Systems, Inc".
//   "Hardware address changed for 192.0.2.1" (critical when it is the
//   default gateway), the old and the new hardware address with makers.
std::optional<DesktopNotice> lanNotice(const LanChanges& changes);

// What one read of the history shows: a notice for each delta that has
// something to tell, or, when more than kSeparateNoticesAtMost do, one notice
// for all of them (merged), which also counts the `unread` deltas that the
// read left out.
std::vector<DesktopNotice> lanNotices(const std::vector<LanChanges>& deltas, int64_t unread = 0);

}  // namespace tessivar::app
