// tessivarctl's tables with the vendor column: the LAN snapshot and the
// neighbours below a LAN change.
#include <gtest/gtest.h>

#include "client/format.h"
#include "tests/support/scoped_tz.h"
#include "tests/support/support.h"
#include "tests/support/vendor_registries.h"
#include "vendors/vendors.h"

namespace tessivar::client {
namespace {

using protocol::JSON;
using test::TempDir;
using vendors::loadVendorTable;
using vendors::Vendors;

// The same JSON is formatted by a Vendors with a loader and by one built from two nulls, so the
// two outputs differ in the vendor column alone.
TEST(VendorNames, LanAndEventsShowTheVendorColumn) {
  TempDir dir;
  test::writeRegistries(dir);
  // The loader captures dir by reference and reads the registries from it, so dir has to be
  // declared before v and outlive it.
  vendors::Vendors v([&] { return loadVendorTable(dir.path().string()); }, nullptr);
  // The first neighbour's address starts with 02. The 0x02 bit of the first octet marks a locally
  // administered address, which no registry assigns, so its cell reads (private address).
  auto lan = JSON::parse(R"j({"interfaces":[{"name":"eth0","index":2,"mtu":1500,
    "hardwareAddr":"f4:bd:9e:aa:bb:cc","flags":["up","broadcast"],"addresses":["10.0.0.1/24"]}],
    "neighbors":[{"ip":"10.0.0.9","hardwareAddr":"02:00:00:00:00:09","interface":"eth0",
    "state":"reachable","source":"arp"},{"ip":"10.0.0.10","hardwareAddr":"00:50:c2:7d:50:01",
    "interface":"eth0","state":"stale","source":"arp"}]})j");
  // The whole text is compared, so padding counts: a column is as wide as its longest cell plus
  // two blanks. Cisco Systems, Inc has 18 characters, so FLAGS starts 20 after VENDOR.
  EXPECT_EQ(formatLAN(lan, v),
            "Interfaces\n"
            "NAME  INDEX  MTU   HARDWARE           VENDOR              FLAGS         ADDRESSES\n"
            "eth0  2      1500  f4:bd:9e:aa:bb:cc  Cisco Systems, Inc  up,broadcast  10.0.0.1/24\n"
            "\nNeighbours\n"
            "IP         HARDWARE           VENDOR             INTERFACE  STATE      SOURCE\n"
            "10.0.0.9   02:00:00:00:00:09  (private address)  eth0       reachable  arp\n"
            "10.0.0.10  00:50:c2:7d:50:01  DEUTA-WERKE GmbH   eth0       stale      arp\n");
  vendors::Vendors off(nullptr, nullptr);
  EXPECT_EQ(formatLAN(lan, off).find("VENDOR"), std::string::npos);
  // Two blanks between address and interface show that no empty column stays behind.
  EXPECT_NE(formatLAN(lan, off).find("10.0.0.10  00:50:c2:7d:50:01  eth0"), std::string::npos);

  // fe80::1 comes without a hardwareAddr, so its line goes straight from address to interface. The
  // event with a peerID prints as mine, the one without as global.
  auto events = JSON::parse(R"j([{"cursor":5,"createdAt":"2026-01-02T03:04:05Z",
    "kind":"lan.delta","summary":"Companion saw LAN neighbor changes: +2 / -1","payload":{
    "added":[{"ip":"10.0.0.7","hardwareAddr":"00:1e:fc:00:00:07","interface":"eth0"},
             {"ip":"fe80::1","interface":"eth0"}],
    "removed":[{"ip":"10.0.0.8","hardwareAddr":"02:00:00:00:00:08","interface":"eth0"}],
    "current":4}},
    {"cursor":6,"createdAt":"2026-01-02T03:04:06Z","kind":"scan.tcp","peerID":"p",
     "summary":"Companion scanned 10.0.0.2: 1 open ports"}])j");
  // UTC0 is a zero offset, so the printed time keeps the hour of createdAt on a machine in another
  // zone.
  test::ScopedTZ tz("UTC0");
  EXPECT_EQ(formatEvents(events, false, v),
            "CURSOR  TIME                 KIND       SCOPE   SUMMARY\n"
            "5       2026-01-02 03:04:05  lan.delta  global  Companion saw LAN neighbor changes: "
            "+2 / -1\n"
            "    + 10.0.0.7  00:1e:fc:00:00:07  JSC \"MASSA-K\"  eth0\n"
            "    + fe80::1  eth0\n"
            "    - 10.0.0.8  02:00:00:00:00:08  (private address)  eth0\n"
            "6       2026-01-02 03:04:06  scan.tcp   mine    Companion scanned 10.0.0.2: 1 open "
            "ports\n");
  EXPECT_NE(formatEvents(events, false, off).find("    + 10.0.0.7  00:1e:fc:00:00:07  eth0\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tessivar::client
