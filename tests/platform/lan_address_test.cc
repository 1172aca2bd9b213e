// The LAN address choice over interface tables, and over this host's own
// interfaces (read only; nothing is sent).
#include "platform/lan_address.h"

#include <gtest/gtest.h>

namespace tessivar::platform {
namespace {

namespace ip = boost::asio::ip;

// Builds one row of an interface table. Up and not loopback are the defaults, so a case spells out
// flags only where they matter to the choice.
NetworkInterface iface(std::string name, std::vector<std::string> addrs, bool up = true,
                       bool loopback = false) {
  // The counter lives across tests, so an index depends on what ran before. A test that needs one
  // reads it from the built object; two rows built by separate calls never share an index.
  static int64_t nextIndex = 1;
  NetworkInterface n;
  n.index = nextIndex++;
  n.name = std::move(name);
  n.flags.up = up;
  n.flags.loopback = loopback;
  for (const auto& a : addrs)
    n.addresses.push_back({ip::make_address(a), a.find(':') != std::string::npos ? 64 : 24});
  return n;
}

TEST(LocalIPv4, PicksTheFirstPrivateAddressElseTheFirstOtherOne) {
  struct Case {
    const char* what;
    std::vector<NetworkInterface> interfaces;
    std::optional<std::string> want;
  } cases[] = {
      {"public on the first interface, private on the second",
       {iface("lo", {"127.0.0.1", "::1"}, true, true), iface("en0", {"203.0.113.7"}),
        iface("en1", {"192.168.1.20"})},
       "192.168.1.20"},
      {"only link-local",
       {iface("lo", {"127.0.0.1"}, true, true), iface("en0", {"169.254.3.4"})},
       "169.254.3.4"},
      {"only loopback", {iface("lo", {"127.0.0.1", "::1"}, true, true)}, std::nullopt},
      {"no interfaces", {}, std::nullopt},
      {"first private wins over a later one and over earlier public ones",
       {iface("en0", {"fe80::1", "198.51.100.9", "10.1.2.3", "192.168.0.1"}),
        iface("en1", {"172.16.0.1"})},
       "10.1.2.3"},
      {"no private: the first non-loopback address met",
       {iface("en0", {"fe80::1"}), iface("en1", {"169.254.9.9", "203.0.113.1"}),
        iface("en2", {"198.51.100.1"})},
       "169.254.9.9"},
      {"interfaces that are down are passed over",
       {iface("en0", {"10.0.0.5"}, false), iface("en1", {"203.0.113.5"})},
       "203.0.113.5"},
      {"loopback interfaces are passed over whatever they carry",
       {iface("lo0", {"10.0.0.5"}, true, true)},
       std::nullopt},
      {"loopback addresses on an ordinary interface are skipped",
       {iface("en0", {"127.0.0.2", "198.51.100.4"})},
       "198.51.100.4"},
      {"IPv4-mapped IPv6 counts as IPv4",
       {iface("en0", {"2001:db8::1", "::ffff:10.9.8.7"})},
       "10.9.8.7"},
      {"IPv6 only", {iface("en0", {"2001:db8::1", "fe80::2", "fd00::3"})}, std::nullopt},
      {"edges of the private ranges",
       {iface("en0",
              {"172.15.255.255", "172.32.0.1", "192.169.0.1", "11.0.0.1", "172.31.255.254"})},
       "172.31.255.254"},
  };
  for (const auto& c : cases) {
    auto got = pickLANIPv4(c.interfaces);
    // Stays empty when nothing was picked, so "no address" compares equal to std::nullopt in the
    // table instead of needing its own branch.
    std::optional<std::string> text;
    if (got) text = got->to_string();
    EXPECT_EQ(text, c.want) << c.what;
  }
}

// The system's order: the interface with the default IPv4 route first, then
// the kernel's order; the private-first rule applies over that order.
TEST(LocalIPv4, TheDefaultRouteInterfaceComesFirst) {
  // The rows are built once and copied into the cases, so wifi.index and the like match the copies
  // in the lists. Calling iface() again inside a case would give a new index that matches nothing.
  const auto lo = iface("lo", {"127.0.0.1"}, true, true);
  const auto docker = iface("docker0", {"172.17.0.1"});
  const auto wifi = iface("wlan0", {"fe80::1", "192.168.1.20"});
  const auto vpn = iface("tun0", {"10.8.0.2"});
  const auto publicUplink = iface("eth0", {"203.0.113.7"});
  const auto downLan = iface("eth1", {"192.168.7.3"}, false);
  const auto noV4 = iface("wwan0", {"2001:db8::5"});
  struct Case {
    const char* what;
    std::vector<NetworkInterface> interfaces;
    std::optional<int64_t> defaultRoute;
    std::optional<std::string> want;
  } cases[] = {
      {"a bridge listed before the LAN interface, which holds the default route",
       {lo, docker, wifi},
       wifi.index,
       "192.168.1.20"},
      {"the same without any default route: the kernel's order",
       {lo, docker, wifi},
       std::nullopt,
       "172.17.0.1"},
      {"a VPN that holds the default route wins over the LAN",
       {lo, docker, wifi, vpn},
       vpn.index,
       "10.8.0.2"},
      {"a default route over a public uplink: a private address elsewhere still wins",
       {lo, publicUplink, docker},
       publicUplink.index,
       "172.17.0.1"},
      {"a default route over a public uplink alone",
       {lo, publicUplink},
       publicUplink.index,
       "203.0.113.7"},
      {"the default route's interface is down", {lo, downLan, docker}, downLan.index, "172.17.0.1"},
      {"the default route's interface has no IPv4 address",
       {lo, noV4, docker, wifi},
       noV4.index,
       "172.17.0.1"},
      {"a default route over an interface that is not listed",
       {lo, docker, wifi},
       999,
       "172.17.0.1"},
      {"a default route over loopback", {lo, docker}, lo.index, "172.17.0.1"},
      {"nothing but loopback", {lo}, lo.index, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = pickLANIPv4(c.interfaces, c.defaultRoute);
    std::optional<std::string> text;
    if (got) text = got->to_string();
    EXPECT_EQ(text, c.want) << c.what;
  }
}

// The rows carry no addresses because only their order is under test; one-letter names let a whole
// order be compared as a single string.
TEST(LocalIPv4, LANOrderMovesOnlyTheDefaultRouteInterface) {
  std::vector<NetworkInterface> list = {iface("a", {}), iface("b", {}), iface("c", {}),
                                        iface("d", {})};
  auto names = [](const std::vector<NetworkInterface>& l) {
    std::string out;
    for (const auto& n : l) out += n.name;
    return out;
  };
  // Moving the third row to the front must leave the others in their relative order: a, b, c, d
  // becomes c, a, b, d, not a swap of a and c.
  EXPECT_EQ(names(inLANOrder(list, list[2].index)), "cabd");
  EXPECT_EQ(names(inLANOrder(list, list[0].index)), "abcd");
  EXPECT_EQ(names(inLANOrder(list, std::nullopt)), "abcd");
  // An index that no row has must leave the list as it was. This relies on the counter in iface()
  // staying far below 12345.
  EXPECT_EQ(names(inLANOrder(list, 12345)), "abcd");
}

TEST(LocalIPv4, ListsTheLoopbackInterfaceOfThisHost) {
  // Reading the interface list only; nothing is sent.
  auto list = listInterfaces(CancelToken());
  ASSERT_TRUE(list.ok()) << list.error().message;
  bool found = false;
  for (const auto& n : *list) {
    if (!n.flags.loopback) continue;
    for (const auto& a : n.addresses) found = found || a.ip == ip::make_address("127.0.0.1");
  }
  EXPECT_TRUE(found);
  auto mine = localIPv4();
  // A machine with nothing but loopback has no LAN address, so an empty result is accepted; only a
  // loopback result would be wrong.
  if (mine) {
    EXPECT_FALSE(ip::make_address(*mine).is_loopback()) << *mine;
  }
}

}  // namespace
}  // namespace tessivar::platform
