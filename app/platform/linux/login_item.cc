// Autostart entries follow the XDG autostart rules: a desktop entry in
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
#include "app/platform/login_item.h"

#include <sstream>
#include <system_error>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "base/make_dirs.h"
#include "platform/user_dirs.h"

namespace tessivar::app::platform {

namespace fs = std::filesystem;

namespace {
constexpr const char* kEntryName = "pellux-orvat-companion.desktop";

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

// Quotes a path for the Exec key: inside double quotes, `"`, `` ` ``, `$` and
// `\` are escaped with a backslash.
std::string execQuote(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}
}  // namespace

LoginItem::LoginItem(fs::path autostartDir, fs::path executable)
    : entry_(std::move(autostartDir) / kEntryName), executable_(std::move(executable)) {}

fs::path autostartFolder() {
  return fs::path(tessivar::platform::userConfigDir(
             tessivar::platform::processUserDirSourcesWithAccountHome())) /
         "autostart";
}

bool autostartEntryActive(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::string line;
  bool inMain = false;
  while (std::getline(in, line)) {
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (t[0] == '[') {
      inMain = t == "[Desktop Entry]";
      continue;
    }
    if (!inMain) continue;
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (trim(t.substr(0, eq)) == "Hidden" && trim(t.substr(eq + 1)) == "true") return false;
  }
  return true;
}

std::string autostartEntryText(const fs::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Pellux Orvat Companion\n"
         "Comment=Keeps the Pellux Orvat companion running in the tray\n"
         "Exec=" +
         execQuote(executable.string()) +
         "\n"
         "Icon=pellux-orvat-companion\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool LoginItem::enabled() const {
  // Read at every menu rebuild: bounded, and never waiting on whatever
  // stands in the entry's place.
  auto text = readSmallFile(entry_.string(), 256 * 1024);
  return text && autostartEntryActive(*text);
}

std::string LoginItem::setEnabled(bool on) const {
  std::error_code ec;
  if (!on) {
    fs::remove(entry_, ec);
    return ec ? ec.message() : std::string();
  }
  // The folder is the user's own configuration folder's: made as the XDG
  // rules ask (0700 for what is created).
  if (Status made = makeDirs(entry_.parent_path().string(), 0700); !made) {
    return made.error().message;
  }
  if (Status written = writeFileAtomic(entry_.string(), autostartEntryText(executable_), 0644);
      !written) {
    return written.error().message;
  }
  return {};
}

}  // namespace tessivar::app::platform
