// Vendor names of hardware addresses: the registry reader on small fixture
// registries written here in the IEEE's CSV layout (quoted names, doubled
// quotes, addresses over several lines), the longest-prefix rule across the
// four registry sizes, the private and group bits, missing files, the JSON
// fields and the columns of `lan` and `events`; and one look at the
// registries the system installed, when they are there.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/support.h"
#include "tests/support/vendor_registries.h"
#include "vendors/vendors.h"

namespace tessivar::vendors {
namespace {

using protocol::JSON;
using test::TempDir;
using test::writeFile;
using test::writeRegistries;

TEST(VendorNames, LongestRegisteredPrefixWins) {
  TempDir dir;
  writeRegistries(dir);
  struct Case {
    const char* addr;
    const char* want;
  };
  const Case cases[] = {
      // MA-L, 24 bits; a doubled quote in a quoted name.
      {"00:1e:fc:01:02:03", "JSC \"MASSA-K\""},
      {"F4:BD:9E:AA:BB:CC", "Cisco Systems, Inc"},  // upper case, comma inside quotes
      {"f4-bd-9e-aa-bb-cc", "Cisco Systems, Inc"},  // "-" between the bytes
      // Groups of one digit, as neighbour tables print them.
      {"0:1e:fc:1:2:3", "JSC \"MASSA-K\""},
      {"f4:bd:9e:a:b:c", "Cisco Systems, Inc"},
      {"2:0:0:0:0:50", "(private address)"},
      {"a0:47:d7:00:00:01", "Best IT World (India) Pvt Ltd"},
      // MA-M, 28 bits, inside an MA-L block of the registration authority.
      {"20:85:93:b0:00:01", "IOG Products LLC"},
      {"20:85:93:c0:00:01", "IEEE Registration Authority"},
      // MA-S, 36 bits; the two records share their first 28 bits with nothing.
      {"70:b3:d5:f2:f1:23", "TELEPLATFORMS"},
      {"70:b3:d5:71:9f:ff", "2M Technology"},
      {"70:b3:d5:71:a0:00", "IEEE Registration Authority"},
      // IAB, 36 bits.
      {"00:50:c2:7d:50:00", "DEUTA-WERKE GmbH"},
      {"00:50:c2:7d:5f:ff", "DEUTA-WERKE GmbH"},
      {"00:50:c2:7d:60:00", "IEEE REGISTRATION AUTHORITY"},
      // EUI-64: the same prefixes.
      {"00:1e:fc:ff:fe:01:02:03", "JSC \"MASSA-K\""},
      // Nobody's, and records that are not assignments.
      {"00:00:5e:00:01:01", ""},
      {"00:11:20:00:00:01", ""},
      // Locally administered (private addresses): never a vendor, even where a
      // registry lists the prefix.
      {"02:00:00:00:00:50", "(private address)"},
      {"0a:1b:2c:00:00:01", "(private address)"},
      {"da:a1:19:5c:3d:01", "(private address)"},
      // Group addresses.
      {"33:33:00:00:00:01", "(multicast)"},
      {"01:00:5e:00:00:fb", "(multicast)"},
      {"ff:ff:ff:ff:ff:ff", "(broadcast)"},
      // Not an address to look up.
      {"", ""},
      {"00:00:00:00:00:00", ""},
      {"00:1e:fc:01:02", ""},
      {"00:1e:fc:01:02:03:", ""},
      {"00:1e:fc:01:02:0g", ""},
      {"001efc010203", ""},
      {"0:1e:fc:1:2:003", ""},
      {"00:1e-fc:01:02:03", ""},
      {"00:1e:fc:01:02:03:04", ""},
  };
  vendors::Vendors v([&] { return loadVendorTable(dir.path().string()); }, nullptr);
  for (const auto& c : cases) EXPECT_EQ(v.of(c.addr), c.want) << c.addr;
}

TEST(VendorNames, TableKeepsEveryRecordOfEachSize) {
  TempDir dir;
  writeRegistries(dir);
  auto loaded = loadVendorTable(dir.path().string());
  EXPECT_TRUE(loaded.missing.empty());
  // 7 MA-L (not the header, the non-hex or the five-digit one), 1 MA-M, 2 MA-S, 1 IAB.
  EXPECT_EQ(loaded.table.size(), 11u);
  // Lookups straight against the table, by the 48-bit prefix.
  EXPECT_EQ(loaded.table.find(0x001EFC000000), "JSC \"MASSA-K\"");
  EXPECT_EQ(loaded.table.find(0x001EFBFFFFFF), "");
  EXPECT_EQ(loaded.table.find(0x001EFD000000), "");
  EXPECT_EQ(loaded.table.find(0x0A1B2C000000), "Never Shown");
}

TEST(VendorNames, MissingFileLeavesItsBlocksUnnamedAndIsReportedOnce) {
  TempDir dir;
  writeRegistries(dir);
  std::filesystem::remove(dir / "mam.csv");
  std::filesystem::remove(dir / "iab.csv");
  std::vector<std::vector<std::string>> notices;
  int loads = 0;
  vendors::Vendors v(
      [&] {
        ++loads;
        return loadVendorTable(dir.path().string());
      },
      [&](const std::vector<std::string>& missing) { notices.push_back(missing); });
  // Private and group addresses need no registry: nothing is read yet.
  EXPECT_EQ(v.of("02:00:00:00:00:01"), "(private address)");
  EXPECT_EQ(loads, 0);
  EXPECT_TRUE(notices.empty());
  // The MA-M and IAB blocks fall back to their MA-L parents.
  EXPECT_EQ(v.of("20:85:93:b0:00:01"), "IEEE Registration Authority");
  EXPECT_EQ(v.of("00:50:c2:7d:50:00"), "IEEE REGISTRATION AUTHORITY");
  EXPECT_EQ(v.of("70:b3:d5:f2:f1:23"), "TELEPLATFORMS");
  EXPECT_EQ(loads, 1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0],
            (std::vector<std::string>{(dir / "mam.csv").string(), (dir / "iab.csv").string()}));
  EXPECT_EQ(missingRegistryNotice("tessivarctl", notices[0], "the ieee-data package"),
            "tessivarctl: no vendor names from " + (dir / "mam.csv").string() + ", " +
                (dir / "iab.csv").string() + ": not found (the ieee-data package provides them)");
  EXPECT_EQ(
      missingRegistryNotice("pellux-orvat-companion", {"/x/oui.csv"}, "the ieee-data package"),
      "pellux-orvat-companion: no vendor names from /x/oui.csv: not found (the ieee-data "
      "package "
      "provides it)");

  // No folder at all: every column empty, one notice naming all four.
  TempDir empty;
  notices.clear();
  vendors::Vendors none(
      [&] { return loadVendorTable((empty / "nothing").string()); },
      [&](const std::vector<std::string>& missing) { notices.push_back(missing); });
  EXPECT_EQ(none.of("00:1e:fc:01:02:03"), "");
  EXPECT_EQ(none.of("f4:bd:9e:aa:bb:cc"), "");
  EXPECT_EQ(none.of("02:00:00:00:00:01"), "(private address)");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].size(), 4u);
}

TEST(VendorNames, DisabledNamesNothing) {
  vendors::Vendors off(nullptr, nullptr);
  EXPECT_FALSE(off.enabled());
  EXPECT_EQ(off.of("02:00:00:00:00:01"), "");
  EXPECT_EQ(off.of("00:1e:fc:01:02:03"), "");
}

TEST(VendorNames, InstalledRegistries) {
  const std::string dir = "/usr/share/ieee-data";
  if (!std::filesystem::exists(dir + "/oui.csv")) {
    GTEST_SKIP() << "no registries in " << dir << " (Debian package ieee-data)";
  }
  auto loaded = loadVendorTable(dir);
  EXPECT_TRUE(loaded.missing.empty());
  // The 2022 files hold some 46,000 records; later ones more.
  EXPECT_GT(loaded.table.size(), 40000u);
  vendors::Vendors v([&] { return loadVendorTable(dir); }, nullptr);
  // Blocks that stay with their holders: one of each registry.
  EXPECT_EQ(v.of("00:00:0c:12:34:56"), "Cisco Systems, Inc");  // MA-L
  EXPECT_EQ(v.of("00:50:c2:7d:50:00"), "DEUTA-WERKE GmbH");    // IAB
  EXPECT_EQ(v.of("70:b3:d5:f2:f0:00"), "TELEPLATFORMS");       // MA-S
  EXPECT_EQ(v.of("20:85:93:b0:00:00"), "IOG Products LLC");    // MA-M
  EXPECT_EQ(v.of("00:1e:fc:00:00:01"), "JSC \"MASSA-K\"");     // quoted
  EXPECT_EQ(v.of("02:42:ac:11:00:02"), "(private address)");
}

TEST(VendorNames, JSONGetsAVendorBesideEachHardwareAddress) {
  TempDir dir;
  writeRegistries(dir);
  vendors::Vendors v([&] { return loadVendorTable(dir.path().string()); }, nullptr);
  auto lan = JSON::parse(R"j({"interfaces":[{"name":"eth0","index":2,"mtu":1500,
    "hardwareAddr":"f4:bd:9e:aa:bb:cc","flags":["up"]},{"name":"lo","index":1,"mtu":65536}],
    "neighbors":[{"ip":"10.0.0.9","hardwareAddr":"02:00:00:00:00:09","interface":"eth0"}]})j");
  addVendorFields(lan, v);
  EXPECT_EQ(
      lan.dump(),
      R"j({"interfaces":[{"name":"eth0","index":2,"mtu":1500,"hardwareAddr":"f4:bd:9e:aa:bb:cc",)j"
      R"j("vendor":"Cisco Systems, Inc","flags":["up"]},{"name":"lo","index":1,"mtu":65536}],)j"
      R"j("neighbors":[{"ip":"10.0.0.9","hardwareAddr":"02:00:00:00:00:09",)j"
      R"j("vendor":"(private address)","interface":"eth0"}]})j");

  // Events: inside the payload of a LAN change; an unknown block gets an empty vendor.
  auto page = JSON::parse(R"j({"events":[{"cursor":3,"kind":"lan.delta","payload":{
    "added":[{"ip":"10.0.0.7","hardwareAddr":"00:00:5e:00:01:01"}],
    "removed":[{"ip":"10.0.0.8","hardwareAddr":"70:b3:d5:f2:f1:23"}],"current":4}}],
    "nextCursor":3})j");
  addVendorFields(page, v);
  const JSON& payload = page["events"][0]["payload"];
  EXPECT_EQ(payload["added"][0].dump(),
            R"j({"ip":"10.0.0.7","hardwareAddr":"00:00:5e:00:01:01","vendor":""})j");
  EXPECT_EQ(payload["removed"][0].dump(),
            R"j({"ip":"10.0.0.8","hardwareAddr":"70:b3:d5:f2:f1:23","vendor":"TELEPLATFORMS"})j");
  EXPECT_EQ(page["nextCursor"], 3);
}

}  // namespace
}  // namespace tessivar::vendors
