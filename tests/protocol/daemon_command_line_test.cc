#include "protocol/daemon_command_line.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tessivar::protocol {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

constexpr const char* kConfig = "/home/u/.config/tessivar/tessivard";

constexpr const char* kUsage =
    "Usage of tessivard:\n"
    "  -addr string\n"
    "    \taddress to bind on (default \"127.0.0.1\")\n"
    "  -allow-capture\n"
    "    \tallow paired peers to start packet captures\n"
    "  -allow-loopback-scan\n"
    "    \tallow companion scans of the host's own loopback\n"
    "  -allow-public-targets\n"
    "    \tallow companion scans of public IP targets\n"
    "  -allow-public-trace\n"
    "    \tallow companion UDP traceroute to public targets (benign path diagnostic; public TCP "
    "scans stay gated by -allow-public-targets) (default true)\n"
    "  -allow-repairing\n"
    "    \tkeep pairing open after the first peer is paired\n"
    "  -config string\n"
    "    \tdirectory for server key and paired peers (default "
    "\"/home/u/.config/tessivar/tessivard\")\n"
    "  -list-peers\n"
    "    \tlist paired peers and exit\n"
    "  -pairing\n"
    "    \tallow pairing challenge creation (default true)\n"
    "  -pairing-code-file string\n"
    "    \toptional file for the current local pairing code JSON\n"
    "  -port int\n"
    "    \tTCP port for the control channel (default 50051)\n"
    "  -revoke-peer string\n"
    "    \trevoke the peer with this ID and exit\n"
    "  -unsafe-all-interfaces\n"
    "    \tallow binding 0.0.0.0/:: on every interface\n"
    "  -watch-interval duration\n"
    "    \tLAN watcher interval (default 5m0s)\n"
    "  -watch-lan\n"
    "    \trecord gentle LAN neighbor baseline and delta events (default true)\n";

struct Parsed {
  DaemonFlagsOutcome outcome;
  std::string err;
};

Parsed parse(const Args& args, const std::string& config = kConfig) {
  std::ostringstream err;
  auto r = parseDaemonFlags(args, err, config);
  return {std::move(r), err.str()};
}

TEST(DaemonFlags, DefaultsWithoutArguments) {
  auto p = parse({});
  ASSERT_TRUE(std::holds_alternative<DaemonOptions>(p.outcome)) << p.err;
  const auto& o = std::get<DaemonOptions>(p.outcome);
  EXPECT_EQ(o.addr, "127.0.0.1");
  EXPECT_EQ(o.port, 50051);
  EXPECT_EQ(o.config, kConfig);
  EXPECT_EQ(o.pairingCodeFile, "");
  EXPECT_TRUE(o.pairing);
  EXPECT_FALSE(o.allowRepairing);
  EXPECT_FALSE(o.listPeers);
  EXPECT_EQ(o.revokePeer, "");
  EXPECT_FALSE(o.allowPublicTargets);
  EXPECT_FALSE(o.allowLoopbackScan);
  EXPECT_FALSE(o.allowCapture);
  EXPECT_TRUE(o.allowPublicTrace);
  EXPECT_FALSE(o.unsafeAllInterfaces);
  EXPECT_TRUE(o.watchLAN);
  EXPECT_EQ(o.watchInterval, 5min);
  EXPECT_EQ(p.err, "");
}

// The launcher's command line, and every flag switched from its default.
TEST(DaemonFlags, EveryFlagReachesItsField) {
  auto p = parse({"-addr",
                  "lan",
                  "-port",
                  "50052",
                  "-config",
                  "/tmp/c",
                  "-pairing-code-file",
                  "/tmp/c/code.json",
                  "-pairing=false",
                  "-allow-repairing",
                  "--list-peers",
                  "-revoke-peer=0123abcd",
                  "-allow-public-targets",
                  "-allow-loopback-scan",
                  "-allow-capture",
                  "-allow-public-trace=false",
                  "-unsafe-all-interfaces",
                  "-watch-lan=false",
                  "-watch-interval",
                  "1m30s",
                  "ignored",
                  "-port",
                  "1"});
  ASSERT_TRUE(std::holds_alternative<DaemonOptions>(p.outcome)) << p.err;
  const auto& o = std::get<DaemonOptions>(p.outcome);
  EXPECT_EQ(o.addr, "lan");
  EXPECT_EQ(o.port, 50052);
  EXPECT_EQ(o.config, "/tmp/c");
  EXPECT_EQ(o.pairingCodeFile, "/tmp/c/code.json");
  EXPECT_FALSE(o.pairing);
  EXPECT_TRUE(o.allowRepairing);
  EXPECT_TRUE(o.listPeers);
  EXPECT_EQ(o.revokePeer, "0123abcd");
  EXPECT_TRUE(o.allowPublicTargets);
  EXPECT_TRUE(o.allowLoopbackScan);
  EXPECT_TRUE(o.allowCapture);
  EXPECT_FALSE(o.allowPublicTrace);
  EXPECT_TRUE(o.unsafeAllInterfaces);
  EXPECT_FALSE(o.watchLAN);
  EXPECT_EQ(o.watchInterval, 90s);
}

TEST(DaemonFlags, EmptyAndZeroValuesAreKept) {
  auto p = parse({"-addr=", "-watch-interval=0", "-port", "0"});
  ASSERT_TRUE(std::holds_alternative<DaemonOptions>(p.outcome)) << p.err;
  const auto& o = std::get<DaemonOptions>(p.outcome);
  EXPECT_EQ(o.addr, "");
  EXPECT_EQ(o.watchInterval, 0s);
  EXPECT_EQ(o.port, 0);
}

TEST(DaemonFlags, HelpListsEveryFlagSortedAndExitsZero) {
  for (const Args& args : {Args{"-h"}, Args{"-help"}, Args{"--help"}}) {
    auto p = parse(args);
    ASSERT_TRUE(std::holds_alternative<int>(p.outcome)) << args[0];
    EXPECT_EQ(std::get<int>(p.outcome), 0);
    EXPECT_EQ(p.err, kUsage) << args[0];
  }
}

TEST(DaemonFlags, BadFlagsExitTwoWithComplaintAndListing) {
  struct Case {
    Args args;
    std::string complaint;
  };
  const Case cases[] = {
      {{"-verbose"}, "flag provided but not defined: -verbose"},
      {{"-port", "abc"}, "invalid value \"abc\" for flag -port: parse error"},
      {{"-port"}, "flag needs an argument: -port"},
      {{"-pairing=no"}, "invalid boolean value \"no\" for -pairing: parse error"},
      {{"-watch-interval", "5"}, "invalid value \"5\" for flag -watch-interval: parse error"},
      {{"-watch-interval=5 m"}, "invalid value \"5 m\" for flag -watch-interval: parse error"},
  };
  for (const auto& c : cases) {
    auto p = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<int>(p.outcome)) << c.complaint;
    EXPECT_EQ(std::get<int>(p.outcome), 2) << c.complaint;
    EXPECT_EQ(p.err, c.complaint + "\n" + kUsage);
  }
}

TEST(DaemonFlags, ListingQuotesTheConfigDefault) {
  std::ostringstream err;
  auto r = parseDaemonFlags({"-h"}, err, "/home/a \"b\"/tessivar/tessivard");
  ASSERT_TRUE(std::holds_alternative<int>(r));
  EXPECT_NE(err.str().find("    \tdirectory for server key and paired peers (default "
                           "\"/home/a \\\"b\\\"/tessivar/tessivard\")\n"),
            std::string::npos)
      << err.str();
}

// The companion app's command line, as it builds it, is what the daemon reads
// back: the LAN address, the port and both paths, every other flag at its
// default.
TEST(DaemonFlags, TheCompanionsCommandLineReadsBackAsItMeantIt) {
  const std::string dir = "/home/u/.local/share/Pellux Orvat/Companion/tessivard";
  const auto args = companionDaemonArguments("50052", dir, dir + "/pairing-code.json");
  EXPECT_EQ(args, (Args{"-addr", "lan", "-port", "50052", "-config", dir, "-pairing-code-file",
                        dir + "/pairing-code.json"}));
  auto p = parse(args);
  ASSERT_TRUE(std::holds_alternative<DaemonOptions>(p.outcome)) << p.err;
  const auto& o = std::get<DaemonOptions>(p.outcome);
  DaemonOptions want;
  want.addr = kLANBindAddress;
  want.port = 50052;
  want.config = dir;
  want.pairingCodeFile = dir + "/pairing-code.json";
  EXPECT_TRUE(o == want);
  EXPECT_EQ(flagArgument(daemon_flag::kAllowCapture), "-allow-capture");
}

}  // namespace
}  // namespace tessivar::protocol
