#include "app/platform/macos/apple_script.h"

namespace tessivar::app::platform::macos {

std::string appleScriptStringBody(std::string_view script) {
  // One pass gives the same text as the three replacements in their order:
  // no replacement produces a character that a later one rewrites again
  // (doubling comes first, so the backslashes added for quotes and line
  // breaks are never doubled).
  std::string out;
  out.reserve(script.size() + script.size() / 8);
  for (char c : script) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string appleScriptAdminStatement(std::string_view script) {
  return "do shell script \"" + appleScriptStringBody(script) + "\" with administrator privileges";
}

std::vector<std::string> osascriptAdminCommand(std::string_view script) {
  return {"/usr/bin/osascript", "-e", appleScriptAdminStatement(script)};
}

}  // namespace tessivar::app::platform::macos
