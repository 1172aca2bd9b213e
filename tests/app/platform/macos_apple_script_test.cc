// The macOS administrator shell's AppleScript text, built and run here: the
// escaping table, and the scripts the app really sends read back through an
// AppleScript string-literal reader, so that no path can end the literal early
// or change the shell text on its way.
#include "app/platform/macos/apple_script.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/core/capture_helper.h"

namespace tessivar::app::platform::macos {
namespace {

TEST(AppleScript, EscapingTable) {
  struct Case {
    const char* script;
    const char* body;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"one\ntwo\n", "one\\ntwo\\n"},
      // Doubling comes first: the backslash before a quote is not doubled again.
      {"\\\"", "\\\\\\\""},
      {"\\n", "\\\\n"},
      // Single quotes, tabs and carriage returns stay as they are.
      {"it's\t\r", "it's\t\r"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(appleScriptStringBody(c.script), c.body);
  }
}

TEST(AppleScript, StatementAndRunnerCommand) {
  EXPECT_EQ(appleScriptAdminStatement("/bin/sh '/a \"b\"\\c' >/dev/null 2>&1 &\nnext"),
            "do shell script \"/bin/sh '/a \\\"b\\\"\\\\c' >/dev/null 2>&1 &\\nnext\" with "
            "administrator privileges");
  EXPECT_EQ(osascriptAdminCommand("true"),
            (std::vector<std::string>{"/usr/bin/osascript", "-e",
                                      "do shell script \"true\" with administrator privileges"}));
}

// Reads `do shell script "…" with administrator privileges` the way AppleScript
// reads a string literal: a backslash escapes the next character (\n, \t and \r
// name control characters), an unescaped double quote ends the literal. None
// when the statement has another shape or anything follows the literal.
std::optional<std::string> readStatement(const std::string& statement) {
  const std::string head = "do shell script \"";
  const std::string tail = " with administrator privileges";
  if (statement.rfind(head, 0) != 0) return std::nullopt;
  std::string out;
  size_t i = head.size();
  for (; i < statement.size(); ++i) {
    const char c = statement[i];
    if (c == '"') break;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i == statement.size()) return std::nullopt;
    switch (statement[i]) {
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      default:
        out.push_back(statement[i]);
    }
  }
  if (i == statement.size() || statement.substr(i + 1) != tail) return std::nullopt;
  return out;
}

TEST(AppleScript, TheAppsScriptsSurviveTheLiteral) {
  // Every character a shell or AppleScript treats specially, in the folder names.
  const std::string nasty = "/Users/o'neil/\"quoted\" \\back\\ $HOME `id` ;|&<>(){}[]*?!#~=%^\n/x";
  const CaptureHelperPaths paths{
      nasty + "/tessivard-pcap-darwin-arm64",           nasty + "/Companion/tessivard",
      nasty + "/Companion/tessivard/pairing-code.json", nasty + "/Companion/capture-helper.pid",
      nasty + "/Logs/Pellux Orvat Capture Helper.log",  "50051"};
  const std::string scripts[] = {
      captureHelperScript(paths),
      captureHelperLaunchCommand(nasty + "/Companion/run-capture-helper.sh"),
      captureHelperStopScript(4321, paths.pidFile),
      captureHelperStopScript(std::nullopt, paths.pidFile),
  };
  for (const std::string& script : scripts) {
    SCOPED_TRACE(script);
    const std::string statement = appleScriptAdminStatement(script);
    EXPECT_EQ(statement.find('\n'), std::string::npos) << "one line for osascript -e";
    EXPECT_EQ(readStatement(statement), script);
  }
}

}  // namespace
}  // namespace tessivar::app::platform::macos
