// Autostart entries follow the XDG autostart rules: a desktop entry in
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
#include "app/platform/login_item.h"

#include <fstream>
#include <sstream>
#include <system_error>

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

LoginItem LoginItem::forUser(const EnvLookup& env, fs::path executable) {
  fs::path config;
  if (auto v = env("XDG_CONFIG_HOME"); v && !v->empty() && fs::path(*v).is_absolute()) {
    config = *v;
  } else {
    auto home = env("HOME");
    config = fs::path(home ? *home : "/") / ".config";
  }
  return LoginItem(config / "autostart", std::move(executable));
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
  std::ifstream in(entry_);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  return autostartEntryActive(ss.str());
}

std::string LoginItem::setEnabled(bool on) const {
  std::error_code ec;
  if (!on) {
    fs::remove(entry_, ec);
    return ec ? ec.message() : std::string();
  }
  fs::create_directories(entry_.parent_path(), ec);
  if (ec) return ec.message();
  const fs::path tmp = entry_.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << autostartEntryText(executable_);
    out.close();
    if (!out) return "could not write " + tmp.string();
  }
  fs::rename(tmp, entry_, ec);
  if (ec) {
    std::string message = ec.message();
    fs::remove(tmp, ec);
    return message;
  }
  return {};
}

}  // namespace tessivar::app::platform
