/*
 * Checks the macOS per-user folders with a table of made-up environments and account homes, so the
 * real environment is not consulted for the expected values. Each row goes through the four
 * resolver functions, which place everything under the home's Library folder. HOME comes first,
 * then the account's home, and with neither the result is empty.
 */
#include "platform/macos/library_dirs.h"

#include <gtest/gtest.h>

#include "tests/support/user_dirs.h"

namespace tessivar {
namespace {

TEST(LibraryDirs, LibraryFoldersUnderTheHomeAndNoXdg) {
  // Config and data expect the same folder, Application Support, so files kept in both must not
  // share a name. State maps to Logs.
  struct Case {
    std::map<std::string, std::string> env;
    std::string accountHome;
    std::string config;
    std::string cache;
    std::string data;
    std::string state;
  };
  // The trailing slashes of "/Users/jane//" must not show up in the results. In the last row two
  // XDG variables are set but there is no home, so honouring them would give "/xdg/conf" instead
  // of the expected empty string.
  const Case cases[] = {
      {{{"HOME", "/Users/jane"}},
       "/nope",
       "/Users/jane/Library/Application Support",
       "/Users/jane/Library/Caches",
       "/Users/jane/Library/Application Support",
       "/Users/jane/Library/Logs"},
      {{{"HOME", "/Users/jane//"}},
       "",
       "/Users/jane/Library/Application Support",
       "/Users/jane/Library/Caches",
       "/Users/jane/Library/Application Support",
       "/Users/jane/Library/Logs"},
      // The XDG variables mean nothing on macOS.
      {{{"XDG_CONFIG_HOME", "/xdg/conf"},
        {"XDG_CACHE_HOME", "/xdg/cache"},
        {"XDG_DATA_HOME", "/xdg/data"},
        {"XDG_STATE_HOME", "/xdg/state"},
        {"HOME", "/Users/j"}},
       "",
       "/Users/j/Library/Application Support",
       "/Users/j/Library/Caches",
       "/Users/j/Library/Application Support",
       "/Users/j/Library/Logs"},
      // No HOME (or an empty one): the password database.
      {{},
       "/var/root",
       "/var/root/Library/Application Support",
       "/var/root/Library/Caches",
       "/var/root/Library/Application Support",
       "/var/root/Library/Logs"},
      {{{"HOME", ""}},
       "/var/root",
       "/var/root/Library/Application Support",
       "/var/root/Library/Caches",
       "/var/root/Library/Application Support",
       "/var/root/Library/Logs"},
      // No home at all: no folder.
      {{{"XDG_CONFIG_HOME", "/xdg/conf"}, {"XDG_DATA_HOME", "/xdg/data"}}, "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    auto src = test::fakeUserDirSources(c.env, c.accountHome);
    EXPECT_EQ(platform::macos::configDir(src), c.config) << c.config;
    EXPECT_EQ(platform::macos::cacheDir(src), c.cache) << c.cache;
    EXPECT_EQ(platform::macos::dataDir(src), c.data) << c.data;
    EXPECT_EQ(platform::macos::stateDir(src), c.state) << c.state;
  }
}

}  // namespace
}  // namespace tessivar
