// cleanPath: the spellings of one folder read the same.
#include "base/path_text.h"

#include <gtest/gtest.h>

namespace tessivar {
namespace {

// The rows also fix the edges: a trailing slash goes unless it is the root itself, so "//" becomes
// "/" and not empty text. A relative path stays relative and loses a leading "./", and empty input
// stays empty.
TEST(CleanPath, OneFolderInEverySpelling) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"/home/ann/.local/share", "/home/ann/.local/share"},
      {"/home/ann/.local/share/", "/home/ann/.local/share"},
      {"/home//ann///.local/share//", "/home/ann/.local/share"},
      {"/home/ann/./.local/share/.", "/home/ann/.local/share"},
      {"/home/ann/x/../.local/share", "/home/ann/.local/share"},
      {"/", "/"},
      {"//", "/"},
      {"relative/dir/", "relative/dir"},
      {"./dir", "dir"},
      {"Pellux Orvat/Companion/", "Pellux Orvat/Companion"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tessivar
