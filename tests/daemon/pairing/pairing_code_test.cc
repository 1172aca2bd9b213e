#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <set>

#include "daemon/pairing/pairing.h"

namespace tessivar {
namespace {

// Hands out scripted 4-byte draws and counts them.
struct ScriptedRandom {
  std::deque<std::array<uint8_t, 4>> draws;
  int calls = 0;
  RandomSource source() {
    return [this](std::span<uint8_t> out) -> Status {
      ++calls;
      if (draws.empty()) return Error("random source exhausted");
      EXPECT_EQ(out.size(), 4u);
      std::copy(draws.front().begin(), draws.front().end(), out.begin());
      draws.pop_front();
      return Status::Ok();
    };
  }
};

TEST(RandomPairingCode, ReadsFourBytesBigEndianAsEightDigits) {
  struct Case {
    std::array<uint8_t, 4> draw;
    const char* want;
  } cases[] = {
      {{0x00, 0x00, 0x00, 0x07}, "00000007"},
      {{0x00, 0x00, 0x01, 0x00}, "00000256"},  // little-endian would give 65536
      {{0x05, 0xF5, 0xE1, 0x00}, "00000000"},  // 100,000,000
      {{0x05, 0xF5, 0xE0, 0xFF}, "99999999"},  // 99,999,999
      {{0x00, 0x12, 0xD6, 0x87}, "01234567"},  // 1,234,567
      {{0xFA, 0x56, 0xE9, 0xFF}, "99999999"},  // 4,199,999,999: the largest usable draw
  };
  for (const auto& c : cases) {
    ScriptedRandom rnd{{c.draw}};
    auto code = randomPairingCode(rnd.source());
    ASSERT_TRUE(code.ok()) << c.want;
    EXPECT_EQ(*code, c.want);
    EXPECT_EQ(rnd.calls, 1);
  }
}

TEST(RandomPairingCode, DrawsAgainAboveTheLastCompleteBlock) {
  ScriptedRandom rnd{{{0xFA, 0x56, 0xEA, 0x00},    // 4,200,000,000: refused
                      {0xFF, 0xFF, 0xFF, 0xFF},    // refused
                      {0x00, 0x00, 0x30, 0x39}}};  // 12345
  auto code = randomPairingCode(rnd.source());
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, "00012345");
  EXPECT_EQ(rnd.calls, 3);
}

TEST(RandomPairingCode, RandomSourceFailureIsReturned) {
  ScriptedRandom first{};
  auto a = randomPairingCode(first.source());
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().message, "random source exhausted");

  ScriptedRandom afterRejection{{{0xFF, 0xFF, 0xFF, 0xFF}}};
  auto b = randomPairingCode(afterRejection.source());
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(afterRejection.calls, 2);
}

TEST(RandomPairingCode, SystemSourceGivesSpreadEightDigitCodes) {
  // Loose bounds (over seven standard deviations) so that chance never fails it.
  constexpr int kDraws = 2000;
  std::array<int, 10> firstDigit{};
  std::set<std::string> seen;
  for (int i = 0; i < kDraws; ++i) {
    auto code = randomPairingCode();
    ASSERT_TRUE(code.ok()) << code.error().message;
    ASSERT_EQ(code->size(), 8u) << *code;
    for (char c : *code) ASSERT_TRUE(c >= '0' && c <= '9') << *code;
    ++firstDigit[(*code)[0] - '0'];
    seen.insert(*code);
  }
  for (int d = 0; d < 10; ++d) {
    EXPECT_GT(firstDigit[d], 100) << "first digit " << d;
    EXPECT_LT(firstDigit[d], 300) << "first digit " << d;
  }
  EXPECT_GE(seen.size(), size_t(kDraws - 5));
}

}  // namespace
}  // namespace tessivar
