#include "daemon/startup/config_dir.h"

#include <gtest/gtest.h>

#include "tests/support/user_dirs.h"

namespace tessivar {
namespace {

using test::fakeUserDirSources;

TEST(ConfigDir, TessivardUnderTheUserConfigFolderElseTheWorkingDirectory) {
  EXPECT_EQ(defaultConfigDir(fakeUserDirSources({{"HOME", "/home/u"}}, "")),
            "/home/u/.config/tessivar/tessivard");
  EXPECT_EQ(defaultConfigDir(fakeUserDirSources({{"XDG_CONFIG_HOME", "/x//y/"}}, "")),
            "/x/y/tessivar/tessivard");
  EXPECT_EQ(defaultConfigDir(fakeUserDirSources({}, "/var/lib/svc")),
            "/var/lib/svc/.config/tessivar/tessivard");
  // No home at all: relative to the working directory.
  EXPECT_EQ(defaultConfigDir(fakeUserDirSources({}, "")), ".tessivard");
  EXPECT_EQ(defaultConfigDir(fakeUserDirSources({{"XDG_CACHE_HOME", "/xdg/cache"}}, "")),
            ".tessivard");
}

TEST(ConfigDir, ReadsTheProcessEnvironment) {
  test::ScopedEnv xdgConfig("XDG_CONFIG_HOME", "/srv/conf-test");
  test::ScopedEnv home("HOME", "/srv/home-test");
  EXPECT_EQ(defaultConfigDir(), "/srv/conf-test/tessivar/tessivard");
}

// The home folder is $HOME: without it (unset or empty) the default is
// .tessivard in the working folder, not the account's password entry.
TEST(ConfigDir, WithoutHomeTheWorkingFolderNotThePasswordEntry) {
  test::ScopedEnv xdgConfig("XDG_CONFIG_HOME", nullptr);
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    test::ScopedEnv home("HOME", value);
    EXPECT_EQ(defaultConfigDir(), ".tessivard") << (value ? "empty" : "unset");
  }
}

}  // namespace
}  // namespace tessivar
