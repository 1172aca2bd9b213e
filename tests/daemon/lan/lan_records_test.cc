// The snapshot records as phones read them: key order, omitted empty fields,
// always-present lists, and the neighbour and interface orderings.
#include <gtest/gtest.h>

#include "tests/support/lan_print.h"

#include "daemon/lan/lan.h"

namespace tessivar {
namespace {

std::string render(const protocol::JSON& j) {
  auto r = protocol::renderJSON(j);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : "";
}

TEST(LanRecordsJson, InterfaceWithEverything) {
  LANInterface i{"en0",
                 4,
                 1500,
                 "02:00:00:00:00:50",
                 {"up", "broadcast", "multicast", "running"},
                 {"10.0.0.2/24", "fe80::1/64"},
                 {"10.0.0.2"}};
  EXPECT_EQ(render(i.toJSON()),
            R"({"name":"en0","index":4,"mtu":1500,"hardwareAddr":"02:00:00:00:00:50",)"
            R"("flags":["up","broadcast","multicast","running"],)"
            R"("addresses":["10.0.0.2/24","fe80::1/64"],"privateIPv4":["10.0.0.2"]})");
}

TEST(LanRecordsJson, InterfaceOmitsEmptyOptionalKeys) {
  LANInterface i{"tun0", 12, 0, "", {}, {}, {}};
  EXPECT_EQ(render(i.toJSON()), R"({"name":"tun0","index":12,"mtu":0})");
}

TEST(LanRecordsJson, NeighborOmitsEmptyOptionalKeys) {
  LANNeighbor full{"192.168.1.1", "0:11:22:a:b:c", "en0", "ipv4", "arp", "reachable"};
  EXPECT_EQ(render(full.toJSON()),
            R"({"ip":"192.168.1.1","hardwareAddr":"0:11:22:a:b:c","interface":"en0",)"
            R"("family":"ipv4","source":"arp","state":"reachable"})");
  LANNeighbor bare{"2001:db8::1", "", "", "ipv6", "ndp", ""};
  EXPECT_EQ(render(bare.toJSON()), R"({"ip":"2001:db8::1","family":"ipv6","source":"ndp"})");
}

TEST(LanRecordsJson, SnapshotAlwaysHasInterfacesAndOmitsEmptyNeighbors) {
  EXPECT_EQ(render(LANSnapshotResult{}.toJSON()), R"({"interfaces":[]})");
  LANSnapshotResult r;
  r.interfaces.push_back({"lo", 1, 65536, "", {"up", "loopback"}, {"127.0.0.1/8"}, {}});
  r.neighbors.push_back({"10.0.0.1", "", "lo", "ipv4", "arp", ""});
  EXPECT_EQ(render(r.toJSON()),
            R"({"interfaces":[{"name":"lo","index":1,"mtu":65536,"flags":["up","loopback"],)"
            R"("addresses":["127.0.0.1/8"]}],)"
            R"("neighbors":[{"ip":"10.0.0.1","interface":"lo","family":"ipv4","source":"arp"}]})");
}

TEST(SortLANNeighbors, InterfaceThenFamilyThenIPAsBytes) {
  std::vector<LANNeighbor> ns = {
      {"10.0.0.9", "", "en0", "ipv4", "arp", ""},
      {"fe80::1", "", "en0", "ipv6", "ndp", ""},
      {"10.0.0.10", "", "en0", "ipv4", "arp", ""},
      {"10.0.0.1", "", "", "ipv4", "arp", ""},
      {"2001:db8::1", "", "", "ipv6", "ndp", ""},
      {"192.168.1.1", "", "bridge0", "ipv4", "arp", ""},
      {"10.0.0.1", "", "en1", "ipv4", "arp", ""},
  };
  sortLANNeighbors(ns);
  std::vector<std::string> order;
  for (const auto& n : ns) order.push_back(n.interface + "/" + n.ip);
  EXPECT_EQ(order, (std::vector<std::string>{"/10.0.0.1", "/2001:db8::1", "bridge0/192.168.1.1",
                                             "en0/10.0.0.10", "en0/10.0.0.9", "en0/fe80::1",
                                             "en1/10.0.0.1"}));
}

TEST(SortLANInterfaces, SameNameOrderedByIndex) {
  std::vector<LANInterface> is = {{"eth0", 7}, {"Eth0", 1}, {"eth0", 3}, {"br0", 9}};
  sortLANInterfaces(is);
  std::vector<std::string> order;
  for (const auto& i : is) order.push_back(i.name + "#" + std::to_string(i.index));
  // Byte order puts upper case before lower case.
  EXPECT_EQ(order, (std::vector<std::string>{"Eth0#1", "br0#9", "eth0#3", "eth0#7"}));
}

}  // namespace
}  // namespace tessivar
