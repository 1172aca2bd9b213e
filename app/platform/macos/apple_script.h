// The macOS administrator shell as text: the AppleScript statement that runs
// a shell command with administrator privileges, and the AppleScript runner's
// command line. Pure string work, so it is built and tested on every system;
// the macOS app, once ported, binds it as its administrator shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessivar::app::platform::macos {

// The script as the body of an AppleScript string literal: every backslash
// doubled, then every double quote preceded by a backslash, then every line
// break written as a backslash and the letter n.
std::string appleScriptStringBody(std::string_view script);

// `do shell script "…" with administrator privileges`.
std::string appleScriptAdminStatement(std::string_view script);

// /usr/bin/osascript -e STATEMENT: the program first.
std::vector<std::string> osascriptAdminCommand(std::string_view script);

}  // namespace tessivar::app::platform::macos
