// From the platform layer's interfaces and neighbour entries to the records
// phones read: flag names, address texts, private IPv4 addresses, orderings
// and the family and source of each neighbour.
#include <gtest/gtest.h>

#include "daemon/lan/lan.h"
#include "tests/support/lan_print.h"

namespace tessivar {
namespace {

namespace ip = boost::asio::ip;

TEST(InterfaceFlagNames, FixedOrderWhateverIsSet) {
  EXPECT_EQ(interfaceFlagNames({true, true, true, true, true, true}),
            (std::vector<std::string>{"up", "broadcast", "loopback", "point-to-point", "multicast",
                                      "running"}));
  EXPECT_EQ(interfaceFlagNames({true, false, true, false, false, true}),
            (std::vector<std::string>{"up", "loopback", "running"}));
  EXPECT_EQ(interfaceFlagNames({false, false, false, true, false, false}),
            (std::vector<std::string>{"point-to-point"}));
  EXPECT_TRUE(interfaceFlagNames({}).empty());
}

TEST(InterfaceAddressText, TextPrefixAndPrivateIPv4) {
  struct Case {
    const char* ip;
    int prefix;
    const char* cidr;
    const char* priv;
  } cases[] = {
      {"192.168.1.10", 24, "192.168.1.10/24", "192.168.1.10"},
      {"10.255.0.1", 8, "10.255.0.1/8", "10.255.0.1"},
      {"172.16.0.1", 12, "172.16.0.1/12", "172.16.0.1"},
      {"172.31.255.1", 16, "172.31.255.1/16", "172.31.255.1"},
      {"172.32.0.1", 16, "172.32.0.1/16", ""},
      {"169.254.3.4", 16, "169.254.3.4/16", ""},
      {"127.0.0.1", 8, "127.0.0.1/8", ""},
      {"203.0.113.5", 24, "203.0.113.5/24", ""},
      {"fd77::1", 64, "fd77::1/64", ""},
      {"fe80::1", 64, "fe80::1/64", ""},
      {"::ffff:192.168.5.6", 120, "::ffff:192.168.5.6/120", "192.168.5.6"},
      {"::ffff:203.0.113.6", 120, "::ffff:203.0.113.6/120", ""},
  };
  for (const auto& c : cases) {
    platform::InterfaceAddress a{ip::make_address(c.ip), c.prefix};
    EXPECT_EQ(interfaceAddressText(a), c.cidr);
    EXPECT_EQ(privateIPv4Text(a.ip), c.priv) << c.cidr;
  }
}

TEST(ToLANInterface, SortsAddressesAsBytesAndDropsAZeroHardwareAddress) {
  platform::NetworkInterface n;
  n.name = "eth0";
  n.index = 5;
  n.mtu = 1500;
  n.hardwareAddr = {0x02, 0, 0, 0, 0, 0x50};
  n.flags.up = n.flags.broadcast = n.flags.multicast = n.flags.running = true;
  for (auto [a, p] :
       {std::pair{"10.0.0.9", 24}, {"fe80::1", 64}, {"10.0.0.10", 24}, {"192.0.2.1", 24}}) {
    n.addresses.push_back({ip::make_address(a), p});
  }
  EXPECT_EQ(toLANInterface(n),
            (lanInterface{"eth0",
                          5,
                          1500,
                          "02:00:00:00:00:50",
                          {"up", "broadcast", "multicast", "running"},
                          {"10.0.0.10/24", "10.0.0.9/24", "192.0.2.1/24", "fe80::1/64"},
                          {"10.0.0.10", "10.0.0.9"}}));
  n.hardwareAddr = std::vector<uint8_t>(4, 0);
  n.addresses.clear();
  n.flags = {};
  EXPECT_EQ(toLANInterface(n), (lanInterface{"eth0", 5, 1500, "", {}, {}, {}}));
}

TEST(ToLANNeighbor, FamilyAndSourceComeFromTheTable) {
  platform::Neighbor e{"192.168.1.1", "00:11:22:0a:bb:cc", "eth0", "reachable"};
  EXPECT_EQ(toLANNeighbor(e, platform::IPFamily::v4),
            (lanNeighbor{"192.168.1.1", "00:11:22:0a:bb:cc", "eth0", "ipv4", "arp", "reachable"}));
  platform::Neighbor v6{"fe80::1", "", "", "stale"};
  EXPECT_EQ(toLANNeighbor(v6, platform::IPFamily::v6),
            (lanNeighbor{"fe80::1", "", "", "ipv6", "ndp", "stale"}));
}

}  // namespace
}  // namespace tessivar
