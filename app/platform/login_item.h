// The app's login item ("Open at Login"): on Linux an XDG autostart entry
// `pellux-orvat-companion.desktop`, enabled when the entry exists and is not
// marked Hidden=true.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tessivar::app::platform {

class LoginItem {
 public:
  // The entry lives in `autostartDir`; it starts `executable`.
  LoginItem(std::filesystem::path autostartDir, std::filesystem::path executable);

  bool enabled() const;
  // Registers (enabled) or unregisters; the error text on failure, empty on success.
  std::string setEnabled(bool on) const;

  const std::filesystem::path& entryPath() const { return entry_; }

 private:
  std::filesystem::path entry_;
  std::filesystem::path executable_;
};

// Where this user's autostart entries live ($XDG_CONFIG_HOME/autostart).
std::filesystem::path autostartFolder();

// Whether the text of a desktop entry leaves it active (no Hidden=true in its
// [Desktop Entry] group).
bool autostartEntryActive(std::string_view text);
// The desktop entry that starts `executable` at login.
std::string autostartEntryText(const std::filesystem::path& executable);

}  // namespace tessivar::app::platform
