// The app's folders, the daemon's command line, where its binary is looked
// for, and the pid file's text.
#include "app/core/folders.h"

#include <gtest/gtest.h>

namespace tessivar::app {
namespace {

// Only the log lies under the second base, the state folder. The pid file sits beside the daemon's
// config folder, not inside it.
TEST(Folders, PathsUnderTheTwoFolders) {
  auto f = companionFolders("/home/u/.local/share", "/home/u/.local/state");
  EXPECT_EQ(f.appSupport, "/home/u/.local/share/Pellux Orvat/Companion");
  EXPECT_EQ(f.logDir, "/home/u/.local/state/Pellux Orvat");
  EXPECT_EQ(f.configDir(), "/home/u/.local/share/Pellux Orvat/Companion/tessivard");
  EXPECT_EQ(f.pairingCodeFile(),
            "/home/u/.local/share/Pellux Orvat/Companion/tessivard/pairing-code.json");
  EXPECT_EQ(f.eventDatabase(),
            "/home/u/.local/share/Pellux Orvat/Companion/tessivard/events.sqlite");
  EXPECT_EQ(f.daemonLog(), "/home/u/.local/state/Pellux Orvat/Pellux Orvat Companion.log");
  EXPECT_EQ(f.captureHelperPidFile(),
            "/home/u/.local/share/Pellux Orvat/Companion/capture-helper.pid");
}

TEST(Folders, DaemonCommandLineIsEightPlainArguments) {
  // A base with a trailing separator and a "." still gives plain paths.
  auto f = companionFolders("/home/o'neil/./data/", "/tmp/logs");
  // Each path is one element of the list, so the apostrophe and the spaces stay as they are.
  // Quoting them as for a shell would make the daemon look for a folder with quotes in its name.
  EXPECT_EQ(daemonArguments("50051", f),
            (std::vector<std::string>{
                "-addr", "lan", "-port", "50051", "-config",
                "/home/o'neil/data/Pellux Orvat/Companion/tessivard", "-pairing-code-file",
                "/home/o'neil/data/Pellux Orvat/Companion/tessivard/pairing-code.json"}));
}

// The order is the order of preference, and both paths are returned whether or not a file exists
// there.
TEST(Folders, DaemonBinaryBesideTheAppThenInLibexec) {
  EXPECT_EQ(
      daemonBinaryCandidates("/usr/local/bin", "tessivard-linux-amd64"),
      (std::vector<std::filesystem::path>{"/usr/local/bin/tessivard-linux-amd64",
                                          "/usr/local/libexec/tessivar/tessivard-linux-amd64"}));
  // The trailing separator has to go before the parent is taken: the parent of "/opt/t/bin/" is
  // "/opt/t/bin", which would put libexec inside bin.
  EXPECT_EQ(daemonBinaryCandidates("/opt/t/bin/", "d"),
            (std::vector<std::filesystem::path>{"/opt/t/bin/d", "/opt/t/libexec/tessivar/d"}));
}

TEST(Folders, PidFileText) {
  struct Case {
    const char* text;
    std::optional<int> want;
  };
  // Accepted are 1 to 2147483647, with blanks around the number and one plus sign. Zero and
  // negative numbers are refused because kill() reads them as process groups, not as one process.
  // One past the maximum gives nullopt instead of wrapping round.
  const Case cases[] = {
      {"1234\n", 1234},
      {"  1234 \n", 1234},
      {"+77", 77},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"12 34", std::nullopt},
      {"2147483648", std::nullopt},
      {"2147483647", 2147483647},
      {"+-5", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsePidText(c.text), c.want);
  }
}

}  // namespace
}  // namespace tessivar::app
