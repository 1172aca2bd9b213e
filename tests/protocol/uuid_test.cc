/*
 * Draws 64 random identifiers and checks the layout of each, then that no two are equal.
 */
#include "protocol/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace tessivar::protocol {
namespace {

TEST(UUID, RandomVersion4InCanonicalLowerCaseForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = newUUIDv4();
    ASSERT_TRUE(id.ok()) << id.error().message;
    const std::string& s = *id;
    // Stops on a wrong length, since positions 14 and 19 are read below.
    ASSERT_EQ(s.size(), 36u) << s;
    for (size_t j = 0; j < s.size(); ++j) {
      if (j == 8 || j == 13 || j == 18 || j == 23) {
        EXPECT_EQ(s[j], '-') << s;
      } else {
        EXPECT_TRUE((s[j] >= '0' && s[j] <= '9') || (s[j] >= 'a' && s[j] <= 'f')) << s;
      }
    }
    EXPECT_EQ(s[14], '4') << s;                                          // version
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos) << s;  // variant
    seen.insert(s);
  }
  // A repeat would leave the set smaller; with 122 random bits, chance practically never causes
  // one.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace tessivar::protocol
