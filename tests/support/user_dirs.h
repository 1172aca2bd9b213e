// Test helpers for the per-user folder rules: sources from a fixed
// environment and account home, and an environment variable set for a scope.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/user_dirs.h"

namespace tessivar::test {

inline platform::UserDirSources fakeUserDirSources(std::map<std::string, std::string> env,
                                                   std::string accountHome) {
  platform::UserDirSources src;
  src.env = [env = std::move(env)](const char* name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
  src.accountHome = [accountHome = std::move(accountHome)] { return accountHome; };
  return src;
}

// Sets (or with nullptr unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace tessivar::test
