// The desktop notices of LAN changes: lan.delta payloads as the daemon
// records them (and as other neighbour tables spell addresses) read into
// joined devices and changed hardware addresses, and the notices' texts,
// urgency and the one-notice-for-many rule.
#include "app/core/lan_notices.h"

#include <gtest/gtest.h>

#include <map>

namespace tessivar::app {
namespace {

// A registry of three makers; every lookup is counted.
struct FakeMakers {
  // The keys are the first three bytes in lower case, two digits each. An address that reaches the
  // lookup unpadded or in upper case finds no maker, which is how the table below notices missing
  // normalisation.
  std::map<std::string, std::string> byPrefix = {
      {"00:1b:63", "Apple, Inc."}, {"f4:bd:9e", "Cisco Systems, Inc"}, {"00:00:0c", "Cisco"}};
  // Holds the full addresses in the order they were asked for, repeats included.
  std::vector<std::string> asked;
  // The returned function keeps a pointer to this object, so the FakeMakers has to outlive each
  // use of it and stay where it is. An unknown prefix gives an empty string, which the reader
  // turns into "unknown maker".
  MakerFn fn() {
    return [this](std::string_view hw) {
      asked.emplace_back(hw);
      // Eight characters cover three padded bytes and their two colons, as in "00:1b:63".
      auto it = byPrefix.find(std::string(hw.substr(0, 8)));
      return it == byPrefix.end() ? std::string() : it->second;
    };
  }
};

// The gateways as the route spells them. A neighbour table may write the second as "FE80:0::1", so
// they have to be compared as addresses and not as text.
const std::set<std::string> kGateways = {"192.0.2.1", "fe80::1"};

// Builds one neighbour entry as JSON. The values are put in without escaping, so they must not
// hold quotes or backslashes.
std::string neighbor(const std::string& ip, const std::string& hw, const char* family = "ipv4",
                     const char* iface = "eth0") {
  std::string j = R"({"ip":")" + ip + "\"";
  // An empty hardware address leaves the key out altogether, which is the form of an entry that
  // has not resolved yet.
  if (!hw.empty()) j += R"(,"hardwareAddr":")" + hw + "\"";
  j += R"(,"interface":")" + std::string(iface) + R"(","family":")" + family + R"(","source":")" +
       (std::string(family) == "ipv4" ? "arp" : "ndp") + R"("})";
  return j;
}

// Builds a payload in which an empty list is left out, not written as []. The reader therefore
// also meets payloads with only one of the two keys.
std::string delta(const std::vector<std::string>& added, const std::vector<std::string>& removed,
                  int current = 5) {
  auto list = [](const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ",") + i;
    return "[" + out + "]";
  };
  std::string j = "{";
  if (!added.empty()) j += R"("added":)" + list(added) + ",";
  if (!removed.empty()) j += R"("removed":)" + list(removed) + ",";
  // "current" comes last and is present each time, so the commas written after the lists always
  // have a member following them.
  return j + R"("current":)" + std::to_string(current) + "}";
}

// Added and removed entries are read against each other. A hardware address found in both lists is
// a known device that moved, an IP address found in both with different hardware addresses is a
// change, and what is left of the added ones is new.
TEST(LanNotices, PayloadsReadIntoJoinedDevicesAndChanges) {
  using Devices = std::vector<NoticeDevice>;
  using Changes = std::vector<HardwareChange>;
  struct Case {
    const char* what;
    std::string payload;
    // nullopt means the payload is not a JSON object. An empty LanChanges means it was read and
    // there is nothing to tell.
    std::optional<LanChanges> want;
  };
  // The lowest two bits of the first byte sort the addresses. In 0x33 and 0xff the lowest bit is
  // set, so they are groups and no device. In 0xda and 0x02 only the second is set, so they are
  // private addresses. 0x00 and 0xf4 have neither and go to the maker lookup. Among a device's
  // addresses IPv4 comes first, and the IPv6 ones keep the payload's order.
  const Case cases[] = {
      {"one neighbour added", delta({neighbor("192.0.2.33", "00:1b:63:84:45:e6")}, {}),
       LanChanges{Devices{{{"192.0.2.33"}, "00:1b:63:84:45:e6", "Apple, Inc."}}, {}}},
      {"unpadded, upper case: padded before the lookup and shown padded",
       delta({neighbor("192.0.2.34", "0:1B:63:A:b:c")}, {}),
       LanChanges{Devices{{{"192.0.2.34"}, "00:1b:63:0a:0b:0c", "Apple, Inc."}}, {}}},
      {"a locally administered address is a private address, never a maker",
       delta({neighbor("192.0.2.35", "da:a1:19:5c:3d:01")}, {}),
       LanChanges{Devices{{{"192.0.2.35"}, "da:a1:19:5c:3d:01", "private address"}}, {}}},
      {"a registered block nobody names", delta({neighbor("192.0.2.36", "00:00:5e:00:01:01")}, {}),
       LanChanges{Devices{{{"192.0.2.36"}, "00:00:5e:00:01:01", "unknown maker"}}, {}}},
      {"the IPv6 and IPv4 entries of one device are one device, IPv4 first",
       delta({neighbor("fe80::21b:63ff:fe84:45e6", "00:1b:63:84:45:e6", "ipv6"),
              neighbor("2001:db8::7", "00:1b:63:84:45:e6", "ipv6"),
              neighbor("192.0.2.33", "00:1b:63:84:45:e6")},
             {}),
       LanChanges{Devices{{{"192.0.2.33", "fe80::21b:63ff:fe84:45e6", "2001:db8::7"},
                           "00:1b:63:84:45:e6",
                           "Apple, Inc."}},
                  {}}},
      {"departures alone tell nothing", delta({}, {neighbor("192.0.2.33", "00:1b:63:84:45:e6")}),
       LanChanges{}},
      {"an incomplete entry names no device; once resolved it is one",
       delta({neighbor("192.0.2.40", "")}, {}), LanChanges{}},
      {"an incomplete entry that resolved: removed without, added with a hardware address",
       delta({neighbor("192.0.2.40", "f4:bd:9e:11:22:33")}, {neighbor("192.0.2.40", "")}),
       LanChanges{Devices{{{"192.0.2.40"}, "f4:bd:9e:11:22:33", "Cisco Systems, Inc"}}, {}}},
      {"group addresses are no device",
       delta({neighbor("ff02::fb", "33:33:00:00:00:fb", "ipv6"),
              neighbor("192.0.2.255", "ff:ff:ff:ff:ff:ff")},
             {}),
       LanChanges{}},
      {"a device that moved to another address is no new device",
       delta({neighbor("192.0.2.51", "f4:bd:9e:11:22:33")},
             {neighbor("192.0.2.50", "f4:bd:9e:11:22:33")}),
       LanChanges{}},
      {"the same address and hardware address on another interface is the same device",
       delta({neighbor("192.0.2.50", "f4:bd:9e:11:22:33", "ipv4", "wlan0")},
             {neighbor("192.0.2.50", "f4:bd:9e:11:22:33", "ipv4", "eth0")}),
       LanChanges{}},
      {"one address, another hardware address: a change (makers of both)",
       delta({neighbor("192.0.2.20", "f4:bd:9e:11:22:33")},
             {neighbor("192.0.2.20", "0:1b:63:84:45:e6")}),
       LanChanges{{},
                  Changes{{"192.0.2.20", "00:1b:63:84:45:e6", "Apple, Inc.", "f4:bd:9e:11:22:33",
                           "Cisco Systems, Inc", false}}}},
      {"the default gateway's hardware address changed",
       delta({neighbor("192.0.2.1", "02:00:00:00:00:66")},
             {neighbor("192.0.2.1", "00:00:0c:12:34:56")}),
       LanChanges{{},
                  Changes{{"192.0.2.1", "00:00:0c:12:34:56", "Cisco", "02:00:00:00:00:66",
                           "private address", true}}}},
      {"the IPv6 gateway, spelt otherwise than the route gives it",
       delta({neighbor("FE80:0::1", "02:00:00:00:00:66", "ipv6")},
             {neighbor("fe80::1", "00:00:0c:12:34:56", "ipv6")}),
       LanChanges{{},
                  Changes{{"fe80::1", "00:00:0c:12:34:56", "Cisco", "02:00:00:00:00:66",
                           "private address", true}}}},
      {"a change and a new device in one delta",
       delta({neighbor("192.0.2.1", "02:00:00:00:00:66"), neighbor("192.0.2.33", "00:1b:63:0:0:1")},
             {neighbor("192.0.2.1", "00:00:0c:12:34:56")}),
       LanChanges{Devices{{{"192.0.2.33"}, "00:1b:63:00:00:01", "Apple, Inc."}},
                  Changes{{"192.0.2.1", "00:00:0c:12:34:56", "Cisco", "02:00:00:00:00:66",
                           "private address", true}}}},
      {"entries that are not neighbours are skipped",
       R"({"added":[3,{"ip":""},{"hardwareAddr":"00:1b:63:00:00:01"},)" +
           neighbor("192.0.2.33", "00:1b:63:00:00:01") + R"(],"removed":"x","current":1})",
       LanChanges{Devices{{{"192.0.2.33"}, "00:1b:63:00:00:01", "Apple, Inc."}}, {}}},
      {"an empty payload", "{}", LanChanges{}},
      {"not an object", "[]", std::nullopt},
      {"not JSON", "added", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new registry for each case, declared before the call because the function passed in points
    // into it.
    FakeMakers makers;
    EXPECT_EQ(readLanDelta(c.payload, makers.fn(), kGateways), c.want) << c.what;
  }
}

// The maker lookup is skipped for the private address and is not merely overruled afterwards, so
// the list of questions holds the other address alone.
TEST(LanNotices, MakersAreAskedOnlyForRegisteredAddresses) {
  FakeMakers makers;
  auto got = readLanDelta(delta({neighbor("192.0.2.35", "da:a1:19:5c:3d:01"),
                                 neighbor("192.0.2.36", "00:1b:63:84:45:e6")},
                                {}),
                          makers.fn(), {});
  ASSERT_TRUE(got);
  EXPECT_EQ(makers.asked, std::vector<std::string>{"00:1b:63:84:45:e6"});
  // Without a lookup function even a registered address gets the fallback label, so callers may
  // pass null when they have no registry.
  EXPECT_EQ(makerLabel("00:1b:63:84:45:e6", nullptr), "unknown maker");
}

NoticeDevice device(const char* ip, const char* hw, const char* maker) {
  return {{ip}, hw, maker};
}

// These cases build LanChanges by hand, so the texts are tested apart from the reading of
// payloads.
TEST(LanNotices, TextsAndUrgency) {
  const auto apple = device("192.0.2.33", "00:1b:63:84:45:e6", "Apple, Inc.");
  const auto phone = device("192.0.2.35", "da:a1:19:5c:3d:01", "private address");
  NoticeDevice both{{"192.0.2.36", "fe80::1:2"}, "f4:bd:9e:11:22:33", "Cisco Systems, Inc"};
  // The last field marks the default gateway. It is what raises the urgency to critical and adds
  // the sentence about another device answering.
  const HardwareChange gateway{"192.0.2.1",         "00:00:0c:12:34:56", "Cisco",
                               "02:00:00:00:00:66", "private address",   true};
  const HardwareChange printer{"192.0.2.20",        "00:1b:63:84:45:e6",  "Apple, Inc.",
                               "f4:bd:9e:11:22:33", "Cisco Systems, Inc", false};
  struct Case {
    const char* what;
    LanChanges changes;
    // The fourth field is the warning flag, false when left out. Any changed hardware address sets
    // it, while critical urgency needs the gateway's, so the printer's notice is a warning of
    // normal urgency.
    std::optional<DesktopNotice> want;
  };
  // Up to four devices are listed in full; five give three lines and 5 - 3 = 2 more, so "and 1
  // more" does not appear. A device listed twice is counted twice here, since joining duplicates
  // is the work of mergeLanChanges. A single change is told as Before and Now, two as arrow lines.
  // The title counts distinct addresses, so two changes of one address still name that address
  // while the body shows both steps.
  const Case cases[] = {
      {"nothing to tell", {}, std::nullopt},
      {"one device",
       {{apple}, {}},
       DesktopNotice{"New device on your network",
                     "192.0.2.33 \u00B7 00:1b:63:84:45:e6 \u00B7 Apple, Inc.",
                     NoticeUrgency::normal}},
      {"three devices, one with two addresses",
       {{apple, phone, both}, {}},
       DesktopNotice{"3 new devices on your network",
                     "192.0.2.33 \u00B7 00:1b:63:84:45:e6 \u00B7 Apple, Inc.\n"
                     "192.0.2.35 \u00B7 da:a1:19:5c:3d:01 \u00B7 private address\n"
                     "192.0.2.36, fe80::1:2 \u00B7 f4:bd:9e:11:22:33 \u00B7 Cisco Systems, Inc",
                     NoticeUrgency::normal}},
      {"four devices are all listed",
       {{apple, phone, both, apple}, {}},
       DesktopNotice{"4 new devices on your network",
                     "192.0.2.33 \u00B7 00:1b:63:84:45:e6 \u00B7 Apple, Inc.\n"
                     "192.0.2.35 \u00B7 da:a1:19:5c:3d:01 \u00B7 private address\n"
                     "192.0.2.36, fe80::1:2 \u00B7 f4:bd:9e:11:22:33 \u00B7 Cisco Systems, Inc\n"
                     "192.0.2.33 \u00B7 00:1b:63:84:45:e6 \u00B7 Apple, Inc.",
                     NoticeUrgency::normal}},
      {"five: the first three and a count",
       {{apple, phone, both, apple, phone}, {}},
       DesktopNotice{"5 new devices on your network",
                     "192.0.2.33 \u00B7 00:1b:63:84:45:e6 \u00B7 Apple, Inc.\n"
                     "192.0.2.35 \u00B7 da:a1:19:5c:3d:01 \u00B7 private address\n"
                     "192.0.2.36, fe80::1:2 \u00B7 f4:bd:9e:11:22:33 \u00B7 Cisco Systems, Inc\n"
                     "and 2 more",
                     NoticeUrgency::normal}},
      {"a changed hardware address",
       {{}, {printer}},
       DesktopNotice{"Hardware address changed for 192.0.2.20",
                     "Before: 00:1b:63:84:45:e6 \u00B7 Apple, Inc.\n"
                     "Now: f4:bd:9e:11:22:33 \u00B7 Cisco Systems, Inc",
                     NoticeUrgency::normal, true}},
      {"the gateway's: said so, critical",
       {{}, {gateway}},
       DesktopNotice{"Hardware address changed for 192.0.2.1",
                     "This is your default gateway: another device may be answering in its "
                     "place.\n"
                     "Before: 00:00:0c:12:34:56 \u00B7 Cisco\n"
                     "Now: 02:00:00:00:00:66 \u00B7 private address",
                     NoticeUrgency::critical, true}},
      {"two changes and a new device: one warning that names all",
       {{apple}, {printer, gateway}},
       DesktopNotice{"Hardware addresses changed for 2 addresses",
                     "One is your default gateway, 192.0.2.1: another device may be answering "
                     "in its place.\n"
                     "192.0.2.20: 00:1b:63:84:45:e6 (Apple, Inc.) \u2192 f4:bd:9e:11:22:33 "
                     "(Cisco Systems, Inc)\n"
                     "192.0.2.1 (default gateway): 00:00:0c:12:34:56 (Cisco) \u2192 "
                     "02:00:00:00:00:66 (private address)\n"
                     "Also new on your network:\n"
                     "192.0.2.33 \u00B7 00:1b:63:84:45:e6 \u00B7 Apple, Inc.",
                     NoticeUrgency::critical, true}},
      {"the same address changing twice is one address",
       {{apple, phone},
        {printer,
         {"192.0.2.20", "f4:bd:9e:11:22:33", "Cisco Systems, Inc", "00:1b:63:84:45:e6",
          "Apple, Inc.", false}}},
       DesktopNotice{"Hardware address changed for 192.0.2.20",
                     "192.0.2.20: 00:1b:63:84:45:e6 (Apple, Inc.) \u2192 f4:bd:9e:11:22:33 "
                     "(Cisco Systems, Inc)\n"
                     "192.0.2.20: f4:bd:9e:11:22:33 (Cisco Systems, Inc) \u2192 "
                     "00:1b:63:84:45:e6 (Apple, Inc.)\n"
                     "Also 2 new devices on your network:\n"
                     "192.0.2.33 \u00B7 00:1b:63:84:45:e6 \u00B7 Apple, Inc.\n"
                     "192.0.2.35 \u00B7 da:a1:19:5c:3d:01 \u00B7 private address",
                     NoticeUrgency::normal, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(lanNotice(c.changes), c.want) << c.what;
}

// Deltas that tell nothing do not count toward the limit: up to three telling ones get a notice
// each, and beyond that all are merged into one.
TEST(LanNotices, ManyDeltasAtOnceAreOneNotice) {
  FakeMakers makers;
  // The result is used without a check, which holds because delta() always builds an object and
  // only other payloads give nullopt.
  auto read = [&](const std::string& payload) {
    return *readLanDelta(payload, makers.fn(), kGateways);
  };
  // A busy network: a device per delta, some deltas only departures.
  std::vector<LanChanges> deltas;
  for (int i = 0; i < 12; ++i) {
    char hw[32];
    // Each i gets its own hardware address, ending in 00 to 0a for the ones that join. With a
    // shared one the merge would fold them into a single device.
    std::snprintf(hw, sizeof hw, "00:1b:63:00:00:%02x", i);
    deltas.push_back(i % 3 == 2
                         ? read(delta({}, {neighbor("192.0.2.9", "00:1b:63:0:0:9")}))
                         : read(delta({neighbor("192.0.2." + std::to_string(100 + i), hw)}, {})));
  }
  // Up to three deltas that tell something: one notice each.
  std::vector<LanChanges> few(deltas.begin(), deltas.begin() + 5);  // 4 telling, 1 not
  // The first four deltas hold three that tell something, which is still within the limit. The
  // fifth makes it four, and the same call then returns one notice.
  EXPECT_EQ(lanNotices({few.begin(), few.begin() + 4}).size(), 3u);
  auto one = lanNotices(few);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].summary, "4 new devices on your network");

  auto all = lanNotices(deltas, /*unread=*/7);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].summary, "8 new devices on your network");
  EXPECT_EQ(all[0].body,
            "192.0.2.100 \u00B7 00:1b:63:00:00:00 \u00B7 Apple, Inc.\n"
            "192.0.2.101 \u00B7 00:1b:63:00:00:01 \u00B7 Apple, Inc.\n"
            "192.0.2.103 \u00B7 00:1b:63:00:00:03 \u00B7 Apple, Inc.\n"
            "and 5 more\n"
            "and 7 earlier network changes");
  EXPECT_EQ(all[0].urgency, NoticeUrgency::normal);

  // A gateway change among many makes the one notice critical, and a device
  // seen in several deltas counts once, its addresses gathered.
  deltas.push_back(read(delta({neighbor("192.0.2.1", "02:00:00:00:00:66")},
                              {neighbor("192.0.2.1", "00:00:0c:12:34:56")})));
  // This hardware address is the one of the device that joined first, at 192.0.2.100. The merge
  // goes by hardware address, so the count stays at 8 and the IPv6 address is added behind the
  // IPv4 one.
  deltas.push_back(
      read(delta({neighbor("fe80::21b:63ff:fe00:0", "00:1b:63:00:00:00", "ipv6")}, {})));
  auto merged = mergeLanChanges(deltas);
  EXPECT_EQ(merged.joined.size(), 8u);
  EXPECT_EQ(merged.joined[0].addresses,
            (std::vector<std::string>{"192.0.2.100", "fe80::21b:63ff:fe00:0"}));
  ASSERT_EQ(merged.changed.size(), 1u);
  // A change takes the title and the urgency even when many more devices are new; these move into
  // the "Also 8 new devices" part of the body.
  auto warned = lanNotices(deltas);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].summary, "Hardware address changed for 192.0.2.1");
  EXPECT_EQ(warned[0].urgency, NoticeUrgency::critical);
  EXPECT_TRUE(warned[0].warning);
  // This notice was made before the gateway's delta was added, so it shows that new devices alone
  // do not set the flag.
  EXPECT_FALSE(all[0].warning);
  EXPECT_NE(warned[0].body.find("Also 8 new devices on your network:\n"), std::string::npos)
      << warned[0].body;

  // Only departures, however many: nothing.
  std::vector<LanChanges> gone(10, read(delta({}, {neighbor("192.0.2.9", "00:1b:63:0:0:9")})));
  // Ten deltas are well past the limit of three, yet none tells anything, so the merged path must
  // not produce an empty notice.
  EXPECT_TRUE(lanNotices(gone).empty());
}

}  // namespace
}  // namespace tessivar::app
