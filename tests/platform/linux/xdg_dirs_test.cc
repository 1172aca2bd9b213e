#include "platform/linux/xdg_dirs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/user_dirs.h"

namespace tessivar {
namespace {

using test::fakeUserDirSources;
using test::ScopedEnv;

TEST(XDGDirs, FollowsTheXdgRulesWithHomeFallbacks) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string accountHome;
    std::string config;
    std::string cache;
  };
  const Case cases[] = {
      {{{"HOME", "/home/u"}}, "/nope", "/home/u/.config", "/home/u/.cache"},
      {{{"HOME", "/home/u/"}}, "", "/home/u/.config", "/home/u/.cache"},
      {{{"XDG_CONFIG_HOME", "/xdg/conf"}, {"XDG_CACHE_HOME", "/xdg/cache"}, {"HOME", "/home/u"}},
       "",
       "/xdg/conf",
       "/xdg/cache"},
      {{{"XDG_CONFIG_HOME", "/x//y/"}, {"HOME", "/home/u"}}, "", "/x/y", "/home/u/.cache"},
      // A relative XDG value is ignored.
      {{{"XDG_CONFIG_HOME", "conf"}, {"XDG_CACHE_HOME", "./cache"}, {"HOME", "/home/u"}},
       "",
       "/home/u/.config",
       "/home/u/.cache"},
      // No HOME (or an empty one): the password database.
      {{}, "/var/lib/svc", "/var/lib/svc/.config", "/var/lib/svc/.cache"},
      {{{"HOME", ""}}, "/var/lib/svc", "/var/lib/svc/.config", "/var/lib/svc/.cache"},
      {{{"HOME", "/"}}, "", "/.config", "/.cache"},
      // No home at all: no folder.
      {{}, "", "", ""},
      {{{"XDG_CACHE_HOME", "/xdg/cache"}}, "", "", "/xdg/cache"},
      {{{"XDG_CONFIG_HOME", "/xdg/conf"}}, "", "/xdg/conf", ""},
  };
  for (const auto& c : cases) {
    auto src = fakeUserDirSources(c.env, c.accountHome);
    EXPECT_EQ(platform::xdg::configDir(src), c.config) << c.config;
    EXPECT_EQ(platform::xdg::cacheDir(src), c.cache) << c.cache;
    // On Linux these are the system's rules.
    EXPECT_EQ(platform::userConfigDir(src), c.config);
    EXPECT_EQ(platform::userCacheDir(src), c.cache);
  }
}

TEST(XDGDirs, ReadsTheProcessEnvironment) {
  ScopedEnv xdgConfig("XDG_CONFIG_HOME", "/srv/conf-test");
  ScopedEnv xdgCache("XDG_CACHE_HOME", nullptr);
  ScopedEnv home("HOME", "/srv/home-test");
  EXPECT_EQ(platform::userConfigDir(), "/srv/conf-test");
  EXPECT_EQ(platform::userCacheDir(), "/srv/home-test/.cache");
}

TEST(XDGDirs, FallsBackToThePasswordEntry) {
  ScopedEnv home("HOME", nullptr);
  ScopedEnv xdgCache("XDG_CACHE_HOME", nullptr);
  std::string account = platform::processUserDirSources().accountHome();
  ASSERT_FALSE(account.empty()) << "this account has no home directory entry";
  EXPECT_EQ(platform::userCacheDir(),
            (std::filesystem::path(account) / ".cache").lexically_normal().string());
}

}  // namespace
}  // namespace tessivar
