#include "base/hardware_addr.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessivar {
namespace {

using Buf = std::vector<uint8_t>;

TEST(FormatHardwareAddr, HexPairsAndZeroMeansNone) {
  EXPECT_EQ(formatHardwareAddr(Buf{0x02, 0x0a, 0xff, 0, 0x10, 0x5}), "02:0a:ff:00:10:05");
  EXPECT_EQ(formatHardwareAddr(Buf(6, 0)), "");
  EXPECT_EQ(formatHardwareAddr(Buf{}), "");
  EXPECT_EQ(formatHardwareAddr(Buf(20, 0xab)).size(), 20u * 3 - 1);  // InfiniBand length
}

// The forms neighbour tables and other tools print, read to bytes and
// written back padded.
TEST(PaddedHardwareAddr, ReadsEveryPrintedForm) {
  struct Case {
    const char* text;
    const char* padded;  // "" when it is not an address (or is all zero)
  };
  const Case cases[] = {
      {"00:1b:63:0a:0b:0c", "00:1b:63:0a:0b:0c"},
      {"0:1b:63:a:b:c", "00:1b:63:0a:0b:0c"},  // macOS arp leaves one digit unpadded
      {"0:0:0:0:0:1", "00:00:00:00:00:01"},
      {"F4:BD:9E:AA:BB:CC", "f4:bd:9e:aa:bb:cc"},
      {"f4-bd-9e-a-b-c", "f4:bd:9e:0a:0b:0c"},
      {"00:1e:fc:ff:fe:01:02:03", "00:1e:fc:ff:fe:01:02:03"},  // EUI-64
      {"0:0:0:0:0:0", ""},
      {"", ""},
      {"a", ""},
      {"001b630a0b0c", ""},
      {"00:1b:63:0a:0b:", ""},
      {":1b:63:0a:0b:0c", ""},
      {"00::63:0a:0b:0c", ""},
      {"000:1b:63:0a:0b:0c", ""},
      {"00:1b-63:0a:0b:0c", ""},
      {"00:1b:63:0a:0b:0g", ""},
      {"00 1b 63 0a 0b 0c", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(paddedHardwareAddr(c.text), c.padded) << c.text;
  EXPECT_EQ(parseHardwareAddr("0:1b:63:a:b:c"), (Buf{0x00, 0x1b, 0x63, 0x0a, 0x0b, 0x0c}));
  EXPECT_EQ(parseHardwareAddr("0:0:0:0:0:0"), Buf(6, 0));  // read, though it names no one
  EXPECT_EQ(parseHardwareAddr("00:1b:63"), (Buf{0x00, 0x1b, 0x63}));
  EXPECT_EQ(parseHardwareAddr("7"), std::nullopt);
}

}  // namespace
}  // namespace tessivar
