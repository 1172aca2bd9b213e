#include "daemon/startup/lan_address.h"

#include <gtest/gtest.h>

namespace tessivar {
namespace {

namespace ip = boost::asio::ip;

platform::NetworkInterface iface(std::string name, std::vector<std::string> addrs, bool up = true,
                                 bool loopback = false) {
  platform::NetworkInterface n;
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
    std::vector<platform::NetworkInterface> interfaces;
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
    std::optional<std::string> text;
    if (got) text = got->to_string();
    EXPECT_EQ(text, c.want) << c.what;
  }
}

TEST(LocalIPv4, ListsTheLoopbackInterfaceOfThisHost) {
  // Reading the interface list only; nothing is sent.
  auto list = platform::listInterfaces(CancelToken());
  ASSERT_TRUE(list.ok()) << list.error().message;
  bool found = false;
  for (const auto& n : *list) {
    if (!n.flags.loopback) continue;
    for (const auto& a : n.addresses) found = found || a.ip == ip::make_address("127.0.0.1");
  }
  EXPECT_TRUE(found);
  auto mine = localIPv4();
  if (mine) {
    EXPECT_FALSE(ip::make_address(*mine).is_loopback()) << *mine;
  }
}

TEST(SanitizeDNSLabel, MakesALabelOfAtMost48Bytes) {
  const std::string a60(60, 'a');
  const std::string cutAtDash = std::string(47, 'b') + "-cdef";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Jane's MacBook Pro.local", "Jane-s-MacBook-Pro"},
      {"MacBook.local.", "MacBook-local"},
      {"MacBook.LOCAL", "MacBook-LOCAL"},
      {"studio.local.local", "studio-local"},
      {"host.example.com", "host-example-com"},
      {"under_score", "under-score"},
      {"--a--b--", "a--b"},
      {"Mañana", "Ma-ana"},                       // two-byte character: one dash
      {"a\xF0\x9F\x98\x80z", "a-z"},              // four-byte character: one dash
      {"\xE6\x97\xA5\xE6\x9C\xAC", "tessivard"},  // non-ASCII only
      {"a\xFFz", "a-z"},                          // an invalid byte is one dash
      {"a\xE2\x82z", "a--z"},                     // a cut-off sequence: one dash per byte
      {"", "tessivard"},
      {".local", "tessivard"},
      {"---", "tessivard"},
      {a60, std::string(48, 'a')},
      {cutAtDash, std::string(47, 'b') + "-"},  // the cut may leave a trailing dash
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeDNSLabel(c.in), c.want) << c.in;
}

TEST(LocalPairingAddress, PrefersTheLANAddressThenTheHostLabel) {
  struct Case {
    std::optional<std::string> ip, host;
    std::string want;
  } cases[] = {
      {"192.168.1.20", "Jane's MacBook Pro.local", "192.168.1.20"},
      {std::nullopt, "Jane's MacBook Pro.local", "Jane-s-MacBook-Pro.local"},
      {std::nullopt, "\xE6\x97\xA5\xE6\x9C\xAC", "tessivard.local"},
      {std::nullopt, std::nullopt, ""},
      {std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pairingAddressFrom(c.ip, c.host), c.want)
        << c.ip.value_or("-") << " " << c.host.value_or("-");
  }
}

}  // namespace
}  // namespace tessivar
