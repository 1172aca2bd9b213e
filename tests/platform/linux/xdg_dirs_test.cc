/*
 * Checks how the config, cache, data and state folders of a user are worked out from environment
 * variables and an optional account home. The first test runs a table of made-up sources through
 * both the XDG functions and the general per-user ones, which must agree. The other two go through
 * the real process environment, so they override each variable that could affect the result. An
 * empty string stands for "no folder" throughout.
 */
#include "platform/linux/xdg_dirs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/user_dirs.h"

namespace tessivar {
namespace {

using test::fakeUserDirSources;
using test::ScopedEnv;

TEST(XDGDirs, FollowsTheXdgRulesWithHomeFallbacks) {
  // One row: the variables that are set, the account's home, and the four expected folders. An
  // account home of "/nope" beside a HOME of "/home/u" proves that HOME wins, since no expected
  // folder starts with "/nope".
  struct Case {
    std::map<std::string, std::string> env;
    std::string accountHome;
    std::string config;
    std::string cache;
    std::string data;
    std::string state;
  };
  // Each folder is resolved on its own, so one XDG variable never affects the other three. Paths
  // are also expected in normal form: "/x//y/" becomes "/x/y" and "/s/./t/" becomes "/s/t", while
  // the unset cache variable in that row still gives "/home/u/.cache".
  const Case cases[] = {
      {{{"HOME", "/home/u"}},
       "/nope",
       "/home/u/.config",
       "/home/u/.cache",
       "/home/u/.local/share",
       "/home/u/.local/state"},
      {{{"HOME", "/home/u/"}},
       "",
       "/home/u/.config",
       "/home/u/.cache",
       "/home/u/.local/share",
       "/home/u/.local/state"},
      {{{"XDG_CONFIG_HOME", "/xdg/conf"},
        {"XDG_CACHE_HOME", "/xdg/cache"},
        {"XDG_DATA_HOME", "/xdg/data"},
        {"XDG_STATE_HOME", "/xdg/state"},
        {"HOME", "/home/u"}},
       "",
       "/xdg/conf",
       "/xdg/cache",
       "/xdg/data",
       "/xdg/state"},
      {{{"XDG_CONFIG_HOME", "/x//y/"}, {"XDG_STATE_HOME", "/s/./t/"}, {"HOME", "/home/u"}},
       "",
       "/x/y",
       "/home/u/.cache",
       "/home/u/.local/share",
       "/s/t"},
      // A relative XDG value is ignored.
      {{{"XDG_CONFIG_HOME", "conf"},
        {"XDG_CACHE_HOME", "./cache"},
        {"XDG_DATA_HOME", "data"},
        {"XDG_STATE_HOME", "../state"},
        {"HOME", "/home/u"}},
       "",
       "/home/u/.config",
       "/home/u/.cache",
       "/home/u/.local/share",
       "/home/u/.local/state"},
      // No HOME (or an empty one): the password database.
      {{},
       "/var/lib/svc",
       "/var/lib/svc/.config",
       "/var/lib/svc/.cache",
       "/var/lib/svc/.local/share",
       "/var/lib/svc/.local/state"},
      {{{"HOME", ""}},
       "/var/lib/svc",
       "/var/lib/svc/.config",
       "/var/lib/svc/.cache",
       "/var/lib/svc/.local/share",
       "/var/lib/svc/.local/state"},
      {{{"HOME", "/"}}, "", "/.config", "/.cache", "/.local/share", "/.local/state"},
      // No home at all: no folder.
      {{}, "", "", "", "", ""},
      {{{"XDG_CACHE_HOME", "/xdg/cache"}}, "", "", "/xdg/cache", "", ""},
      {{{"XDG_CONFIG_HOME", "/xdg/conf"}}, "", "/xdg/conf", "", "", ""},
      {{{"XDG_DATA_HOME", "/xdg/data"}}, "", "", "", "/xdg/data", ""},
      {{{"XDG_STATE_HOME", "/xdg/state"}}, "", "", "", "", "/xdg/state"},
  };
  for (const auto& c : cases) {
    auto src = fakeUserDirSources(c.env, c.accountHome);
    EXPECT_EQ(platform::xdg::configDir(src), c.config) << c.config;
    EXPECT_EQ(platform::xdg::cacheDir(src), c.cache) << c.cache;
    EXPECT_EQ(platform::xdg::dataDir(src), c.data) << c.data;
    EXPECT_EQ(platform::xdg::stateDir(src), c.state) << c.state;
    // On Linux these are the system's rules.
    EXPECT_EQ(platform::userConfigDir(src), c.config);
    EXPECT_EQ(platform::userCacheDir(src), c.cache);
    EXPECT_EQ(platform::userDataDir(src), c.data);
    EXPECT_EQ(platform::userStateDir(src), c.state);
  }
}

TEST(XDGDirs, ReadsTheProcessEnvironment) {
  // Two variables have values and two get nullptr, so one run covers both the direct path and the
  // fallback to HOME. HOME is set as well, or the fallback results would depend on who runs the
  // test.
  ScopedEnv xdgConfig("XDG_CONFIG_HOME", "/srv/conf-test");
  ScopedEnv xdgCache("XDG_CACHE_HOME", nullptr);
  ScopedEnv xdgData("XDG_DATA_HOME", "/srv/data-test");
  ScopedEnv xdgState("XDG_STATE_HOME", nullptr);
  ScopedEnv home("HOME", "/srv/home-test");
  EXPECT_EQ(platform::userConfigDir(), "/srv/conf-test");
  EXPECT_EQ(platform::userCacheDir(), "/srv/home-test/.cache");
  EXPECT_EQ(platform::userDataDir(), "/srv/data-test");
  EXPECT_EQ(platform::userStateDir(), "/srv/home-test/.local/state");
}

// The process's folders come from $HOME alone; only the sources that carry
// the account's home (the tray app's) fall back to the password database.
TEST(XDGDirs, ProcessHomeIsHomeAndOnlyTheAccountSourcesFallBack) {
  // An XDG value inherited from the caller would take precedence over any home and hide the
  // fallback under test.
  ScopedEnv xdgConfig("XDG_CONFIG_HOME", nullptr);
  ScopedEnv xdgCache("XDG_CACHE_HOME", nullptr);
  ScopedEnv xdgData("XDG_DATA_HOME", nullptr);
  ScopedEnv xdgState("XDG_STATE_HOME", nullptr);
  // Built once, before HOME is changed, and reused to the end. The same object must give the
  // account's home while HOME is missing and "/srv/home-test" later, so HOME has to be read at
  // each lookup rather than when the sources are made.
  const auto withAccount = platform::processUserDirSourcesWithAccountHome();
  ASSERT_TRUE(withAccount.accountHome);
  const std::string account = withAccount.accountHome();
  // With an empty account home, under(".config") would give the relative path ".config" while the
  // resolver returns an empty string, so the comparisons below would mean nothing.
  ASSERT_FALSE(account.empty()) << "this account has no home directory entry";
  const auto under = [&](const char* sub) {
    return (std::filesystem::path(account) / sub).lexically_normal().string();
  };
  // HOME missing and HOME empty must behave alike. The cast gives both list elements the type
  // const char*, without which the element type could not be deduced.
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv unset("HOME", home);
    const auto plain = platform::processUserDirSources();
    EXPECT_FALSE(plain.accountHome);
    EXPECT_EQ(platform::homeDir(plain), "");
    EXPECT_EQ(platform::userConfigDir(), "");
    EXPECT_EQ(platform::userCacheDir(), "");
    EXPECT_EQ(platform::userDataDir(), "");
    EXPECT_EQ(platform::userStateDir(), "");
    EXPECT_EQ(platform::homeDir(withAccount), account);
    EXPECT_EQ(platform::userConfigDir(withAccount), under(".config"));
    EXPECT_EQ(platform::userCacheDir(withAccount), under(".cache"));
    EXPECT_EQ(platform::userDataDir(withAccount), under(".local/share"));
    EXPECT_EQ(platform::userStateDir(withAccount), under(".local/state"));
  }
  // $HOME wins over the account's entry for both.
  ScopedEnv home("HOME", "/srv/home-test");
  EXPECT_EQ(platform::userCacheDir(), "/srv/home-test/.cache");
  EXPECT_EQ(platform::userCacheDir(withAccount), "/srv/home-test/.cache");
}

}  // namespace
}  // namespace tessivar
