#include "protocol/base64.h"

#include <gtest/gtest.h>

namespace tessivar::protocol {
namespace {

TEST(Base64, RoundTripsEveryTailLength) {
  const std::string texts[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
  const std::string want[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
  for (size_t i = 0; i < std::size(texts); ++i) {
    EXPECT_EQ(base64Encode(texts[i]), want[i]);
    auto back = base64Decode(want[i]);
    ASSERT_TRUE(back.has_value()) << want[i];
    EXPECT_EQ(std::string(back->begin(), back->end()), texts[i]);
  }
}

TEST(Base64, RefusesWhatStandardPaddedBase64IsNot) {
  for (const char* bad : {"Zg", "Zm8", "Zg=", "Z===", "Zm-v", "Zm_v", "Zm9v YmFy",
                          "Zg==Zg==", "=Zg=", "Zm9v\tYg=="}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
}

TEST(Base64, SkipsLineBreaksLikeTheReferenceDecoder) {
  auto r = base64Decode("Zm9v\r\nYmFy");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(std::string(r->begin(), r->end()), "foobar");
}

TEST(Base64, RoundTripsEveryByteValueAndUsesPlusAndSlash) {
  std::vector<uint8_t> all(256);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
  auto back = base64Decode(base64Encode(all));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, all);
  const std::vector<uint8_t> high = {0xfb, 0xff};
  EXPECT_EQ(base64Encode(high), "+/8=");
  EXPECT_EQ(base64Decode("+/8="), high);
}

}  // namespace
}  // namespace tessivar::protocol
