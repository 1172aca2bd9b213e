// The user's base folders for application data and logs, per OS: on Linux the
// XDG data and state homes, on macOS ~/Library/Application Support and
// ~/Library/Logs. The app's own folders are made from them in app/core.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tessivar::app::platform {

struct BaseFolders {
  std::filesystem::path applicationData;
  std::filesystem::path logs;
};

// Environment lookup, replaceable in tests.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The folders from the environment given (HOME and the OS's variables).
BaseFolders baseFoldersFrom(const EnvLookup& env);

// The folders of the user running the app.
BaseFolders userBaseFolders();

}  // namespace tessivar::app::platform
