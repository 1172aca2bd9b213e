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

}  // namespace
}  // namespace tessivar
