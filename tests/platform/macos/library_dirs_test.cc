#include "platform/macos/library_dirs.h"

#include <gtest/gtest.h>

#include "tests/support/user_dirs.h"

namespace tessivar {
namespace {

TEST(LibraryDirs, LibraryFoldersUnderTheHomeAndNoXdg) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string accountHome;
    std::string config;
    std::string cache;
  };
  const Case cases[] = {
      {{{"HOME", "/Users/jane"}},
       "/nope",
       "/Users/jane/Library/Application Support",
       "/Users/jane/Library/Caches"},
      {{{"HOME", "/Users/jane//"}},
       "",
       "/Users/jane/Library/Application Support",
       "/Users/jane/Library/Caches"},
      // The XDG variables mean nothing on macOS.
      {{{"XDG_CONFIG_HOME", "/xdg/conf"}, {"XDG_CACHE_HOME", "/xdg/cache"}, {"HOME", "/Users/j"}},
       "",
       "/Users/j/Library/Application Support",
       "/Users/j/Library/Caches"},
      // No HOME (or an empty one): the password database.
      {{}, "/var/root", "/var/root/Library/Application Support", "/var/root/Library/Caches"},
      {{{"HOME", ""}},
       "/var/root",
       "/var/root/Library/Application Support",
       "/var/root/Library/Caches"},
      // No home at all: no folder.
      {{{"XDG_CONFIG_HOME", "/xdg/conf"}}, "", "", ""},
  };
  for (const auto& c : cases) {
    auto src = test::fakeUserDirSources(c.env, c.accountHome);
    EXPECT_EQ(platform::macos::configDir(src), c.config) << c.config;
    EXPECT_EQ(platform::macos::cacheDir(src), c.cache) << c.cache;
  }
}

}  // namespace
}  // namespace tessivar
