// Which processes count as a daemon left behind by an earlier run of the app.
#include "app/core/leftover_daemon.h"

#include <gtest/gtest.h>

namespace tessivar::app {
namespace {

TEST(LeftoverDaemon, TheAppsOwnConfigurationFolderWithThisBuildsDaemon) {
  const std::string bin = "tessivard-linux-amd64";
  const std::string dir = "/home/u/.local/share/Pellux Orvat/Companion/tessivard";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string executable;
    bool want;
  };
  const Case cases[] = {
      {"as the app starts it",
       {"/usr/libexec/tessivar/" + bin, "-addr", "lan", "-port", "50051", "-config", dir,
        "-pairing-code-file", dir + "/pairing-code.json"},
       "/usr/libexec/tessivar/" + bin,
       true},
      {"double dash and equals sign", {bin, "--config=" + dir}, "", true},
      {"single dash and equals sign", {bin, "-allow-repairing", "-config=" + dir + "/"}, "", true},
      {"argv[0] renamed, the executable tells",
       {"tessivard", "-config", dir},
       "/opt/x/" + bin,
       true},
      {"the last -config wins", {bin, "-config", dir, "-config", "/tmp/other"}, "", false},
      {"another folder", {bin, "-config", dir + "-2"}, "", false},
      {"the default folder", {bin, "-addr", "lan"}, "", false},
      {"after --, not a flag", {bin, "--", "-config", dir}, "", false},
      {"the capture build",
       {"tessivard-pcap-linux-amd64", "-config", dir},
       "/usr/libexec/tessivar/tessivard-pcap-linux-amd64",
       false},
      {"another program naming the folder",
       {"/usr/bin/less", "-config", dir},
       "/usr/bin/less",
       false},
      {"-config without a value", {bin, "-config"}, "", false},
      // The daemon stops reading flags at the first other argument, and a
      // boolean takes no value of its own ("false" is that argument).
      {"after an argument that is not a flag", {bin, "extra", "-config", dir}, "", false},
      {"after a boolean's stray value", {bin, "-pairing", "false", "-config", dir}, "", false},
      {"a boolean's own value", {bin, "-pairing=false", "-config", dir}, "", true},
      // A command line the daemon refuses is no daemon that runs.
      {"a flag the daemon does not know", {bin, "-config", dir, "-no-such-flag"}, "", false},
      {"asking for the usage", {bin, "-config", dir, "-h"}, "", false},
      {"no arguments at all", {}, "/usr/libexec/tessivar/" + bin, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isLeftoverDaemon(c.args, c.executable, bin, dir), c.want);
  }
}

}  // namespace
}  // namespace tessivar::app
