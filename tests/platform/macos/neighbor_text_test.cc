// The `arp -an` / `ndp -an` text parsers on output captured in the shape the
// BSD tools print it: header lines, incomplete entries, zones, permanent
// entries, IPv4 lines in NDP output and lines that are plain garbage.
#include "platform/macos/neighbor_text.h"

#include <gtest/gtest.h>

#include "tests/support/platform_print.h"

namespace tessivar::platform::macos {
namespace {

Neighbor arp(std::string ip, std::string hw, std::string ifname, std::string state) {
  return {std::move(ip), std::move(hw), std::move(ifname), std::move(state)};
}

// The same record: the family is the table's, not the entry's.
Neighbor ndp(std::string ip, std::string hw, std::string ifname, std::string state) {
  return arp(std::move(ip), std::move(hw), std::move(ifname), std::move(state));
}

constexpr char kArpOutput[] =
    "? (192.168.1.1) at 0:11:22:a:b:c on en0 ifscope [ethernet]\n"
    "? (192.168.1.23) at (incomplete) on en0 ifscope [ethernet]\n"
    "? (224.0.0.251) at 1:0:5e:0:0:fb on en0 ifscope permanent [ethernet]\n"
    "printer.lan (192.168.1.40) at A4:5E:60:D1:2:3F on en0 ifscope [ethernet]\n"
    "? (169.254.12.7) at 3c:22:fb:1:2:3 on en5 [ethernet] probed\n"
    "? (10.0.0.1) at 0:0:5e:0:1:1 on bridge100 ifscope PERMANENT [bridge]\n"
    "garbage line without any address\n"
    "? (gateway) 192.168.1.9 at 0:1:2:3:4:5 on en0\n"
    "   10.1.2.3 at 0:1:2:3:4:5 on en1 expired\n"
    "? (300.1.1.1) at 0:1:2:3:4:5 on en0 [ethernet]\n"
    "? (192.168.001.2) at 0:1:2:3:4:5 on en0 [ethernet]\n"
    "? (fd00::1) at 0:1:2:3:4:5 on utun2\n"
    "? (192.168.1.60) at 0:1:2:3:4:5:6:7 online [ethernet] FAILED stale\n"
    "\t \n";

TEST(ParseARPTable, CapturedOutput) {
  auto got = parseARPTable(splitOutputLines(kArpOutput));
  std::vector<Neighbor> want = {
      arp("192.168.1.1", "0:11:22:a:b:c", "en0", ""),
      arp("192.168.1.23", "", "en0", "incomplete"),
      arp("224.0.0.251", "1:0:5e:0:0:fb", "en0", "permanent"),
      arp("192.168.1.40", "a4:5e:60:d1:2:3f", "en0", ""),
      // "probed" is not the state word "probe".
      arp("169.254.12.7", "3c:22:fb:1:2:3", "en5", ""),
      arp("10.0.0.1", "0:0:5e:0:1:1", "bridge100", "permanent"),
      // Parenthesised text wins even when it is no address: that line is skipped.
      // Without parentheses the first dotted quad is the address.
      arp("10.1.2.3", "0:1:2:3:4:5", "en1", "expired"),
      // Any IP text in parentheses counts, as the tool gave it.
      arp("fd00::1", "0:1:2:3:4:5", "utun2", ""),
      // The first six groups of a longer address match (":" is a word edge),
      // "online" is no "on" phrase, and the first state word wins whatever its case.
      arp("192.168.1.60", "0:1:2:3:4:5", "", "failed"),
  };
  EXPECT_EQ(got, want);
}

TEST(ParseARPTable, BlankAndEmptyInputYieldNothing) {
  EXPECT_TRUE(parseARPTable({}).empty());
  EXPECT_TRUE(parseARPTable({"", "   ", "\t"}).empty());
}

constexpr char kNdpOutput[] =
    "Neighbor                             Linklayer Address  Netif Expire    St Flgs Prbs\n"
    "fe80::1%lo0                          (incomplete)         lo0 permanent R\n"
    "fe80::1c2b:3cff:fe4d:5e6f%en0        1e:2b:3c:4d:5e:6f    en0 23h59m58s S R\n"
    "2001:db8:1::a                        A:B:C:D:E:F          en0 permanent R\n"
    "fe80::aede:48ff:fe00:1122%en5        ac:de:48:0:11:22     en5 expired   S\n"
    "2001:db8:1::77                       (incomplete)         en0 5s        I\n"
    "192.168.1.7                          0:1:2:3:4:5          en0 permanent R\n"
    "10.0.0.1 fe80::5%en0 0:1:2:3:4:5 en0\n"
    "? fe80::99%bridge100 at 2:0:0:0:0:99 on bridge100\n"
    "host fd00::5 at 2:0:0:0:0:5 on en7 STALE\n"
    "NEIGHBOR TABLE (continued)\n"
    "just some garbage words\n"
    "zz::1 at 0:1:2:3:4:5\n"
    "fe80::2%en0%en1 0:1:2:3:4:5 en0\n"
    "\n";

TEST(ParseNDPTable, CapturedOutput) {
  auto got = parseNDPTable(splitOutputLines(kNdpOutput));
  std::vector<Neighbor> want = {
      ndp("fe80::1", "", "lo0", "incomplete"),
      ndp("fe80::1c2b:3cff:fe4d:5e6f", "1e:2b:3c:4d:5e:6f", "en0", ""),
      // A global address without zone on a line without "on": no interface.
      ndp("2001:db8:1::a", "a:b:c:d:e:f", "", "permanent"),
      ndp("fe80::aede:48ff:fe00:1122", "ac:de:48:0:11:22", "en5", "expired"),
      ndp("2001:db8:1::77", "", "", "incomplete"),
      // IPv4 first fields are skipped: the leftmost IPv6-looking token on
      // those lines is the first group of the dotted quad, which is no address.
      // A first field that is no address: the IPv6 token further on is used.
      ndp("fe80::99", "2:0:0:0:0:99", "bridge100", ""),
      ndp("fd00::5", "2:0:0:0:0:5", "en7", "stale"),
      // The token search starts at a word edge, which ":" after a letter is.
      ndp("::1", "0:1:2:3:4:5", "", ""),
      // The zone is everything after the first "%" up to a non-name byte.
      ndp("fe80::2", "0:1:2:3:4:5", "en0", ""),
  };
  EXPECT_EQ(got, want);
}

TEST(SplitOutputLines, KeepsTheEmptyPieceAfterTheLastLineFeed) {
  EXPECT_EQ(splitOutputLines("a\nb\n"), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(splitOutputLines("a"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(splitOutputLines(""), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace tessivar::platform::macos
