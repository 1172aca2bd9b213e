#include "platform/user_dirs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

namespace tessivar {
namespace {

userDirSources fakeSources(std::map<std::string, std::string> env, std::string accountHome) {
  userDirSources src;
  src.env = [env = std::move(env)](const char* name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
  src.accountHome = [accountHome = std::move(accountHome)] { return accountHome; };
  return src;
}

#if !defined(__APPLE__)
TEST(ConfigDir, FollowsTheXdgRulesWithHomeFallbacks) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string accountHome;
    std::string config;  // defaultConfigDir
    std::string cache;   // userCacheDir
  };
  const Case cases[] = {
      {{{"HOME", "/home/u"}}, "/nope", "/home/u/.config/tessivar/tessivard", "/home/u/.cache"},
      {{{"HOME", "/home/u/"}}, "", "/home/u/.config/tessivar/tessivard", "/home/u/.cache"},
      {{{"XDG_CONFIG_HOME", "/xdg/conf"}, {"XDG_CACHE_HOME", "/xdg/cache"}, {"HOME", "/home/u"}},
       "",
       "/xdg/conf/tessivar/tessivard",
       "/xdg/cache"},
      {{{"XDG_CONFIG_HOME", "/x//y/"}, {"HOME", "/home/u"}},
       "",
       "/x/y/tessivar/tessivard",
       "/home/u/.cache"},
      // A relative XDG value is ignored.
      {{{"XDG_CONFIG_HOME", "conf"}, {"XDG_CACHE_HOME", "./cache"}, {"HOME", "/home/u"}},
       "",
       "/home/u/.config/tessivar/tessivard",
       "/home/u/.cache"},
      // No HOME (or an empty one): the password database.
      {{}, "/var/lib/svc", "/var/lib/svc/.config/tessivar/tessivard", "/var/lib/svc/.cache"},
      {{{"HOME", ""}},
       "/var/lib/svc",
       "/var/lib/svc/.config/tessivar/tessivard",
       "/var/lib/svc/.cache"},
      {{{"HOME", "/"}}, "", "/.config/tessivar/tessivard", "/.cache"},
      // No home at all: the working directory, and no cache folder.
      {{}, "", ".tessivard", ""},
      {{{"XDG_CACHE_HOME", "/xdg/cache"}}, "", ".tessivard", "/xdg/cache"},
      {{{"XDG_CONFIG_HOME", "/xdg/conf"}}, "", "/xdg/conf/tessivar/tessivard", ""},
  };
  for (const auto& c : cases) {
    auto src = fakeSources(c.env, c.accountHome);
    EXPECT_EQ(defaultConfigDir(src), c.config) << c.config;
    EXPECT_EQ(userCacheDir(src), c.cache) << c.cache;
  }
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ConfigDir, ReadsTheProcessEnvironment) {
  ScopedEnv xdgConfig("XDG_CONFIG_HOME", "/srv/conf-test");
  ScopedEnv xdgCache("XDG_CACHE_HOME", nullptr);
  ScopedEnv home("HOME", "/srv/home-test");
  EXPECT_EQ(defaultConfigDir(), "/srv/conf-test/tessivar/tessivard");
  EXPECT_EQ(userCacheDir(), "/srv/home-test/.cache");
}

TEST(ConfigDir, FallsBackToThePasswordEntry) {
  ScopedEnv home("HOME", nullptr);
  ScopedEnv xdgCache("XDG_CACHE_HOME", nullptr);
  std::string account = processUserDirSources().accountHome();
  ASSERT_FALSE(account.empty()) << "this account has no home directory entry";
  EXPECT_EQ(userCacheDir(),
            (std::filesystem::path(account) / ".cache").lexically_normal().string());
}
#endif

}  // namespace
}  // namespace tessivar
