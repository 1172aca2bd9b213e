// The daemon binary's start-up, command line, administrative commands and
// shutdown, run for real on loopback with a temp config dir.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/daemon.h"
#include "tests/support/support.h"

namespace tessivar::test {
namespace {

// Runs the daemon program in two ways: as a Daemon that is waited for and stopped, and through
// runDaemon for runs that end by themselves, such as administrative commands, flag errors and
// refused starts. Files like server.key and peers.json are put into a temporary configuration
// folder before the run, because they are read at start-up. The tests then look at the exit
// status, the two output streams and what is left in the folder. Success and help end with 0, a
// failed start or command with 1, and a bad command line with 2.
RunResult runDaemon(std::vector<std::string> args) {
  args.insert(args.begin(), daemonBinary());
  return run(args);
}

TEST(Startup, HealthzAnswersTheExactReply) {
  Daemon d;
  ASSERT_TRUE(d.ready()) << d.err();
  auto r = HTTPRequest("127.0.0.1", d.port(), "GET", "/healthz");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true,\"version\":\"0.3\"}\n");
  // 27 characters of JSON and the closing newline.
  EXPECT_EQ(r.headers["content-length"], "28");
  EXPECT_EQ(r.headers["content-type"], "application/json");
}

TEST(Startup, LogsTheStartSequenceAndShutsDownOnSigterm) {
  Daemon d;
  ASSERT_TRUE(d.ready()) << d.err();
  // The listener answers before start-up has logged its last step (DNS-SD).
  ASSERT_TRUE(d.process().waitForErr("bonjour disabled: loopback-only bind")) << d.err();
  std::string err = d.err();
  EXPECT_NE(err.find("tessivard starting · binding 127.0.0.1:" + std::to_string(d.port())),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("server fingerprint "), std::string::npos);
  EXPECT_NE(err.find(" · paired peers 0"), std::string::npos);
  EXPECT_NE(err.find("bonjour disabled: loopback-only bind"), std::string::npos);
  // Every line carries the logger's prefix: "YYYY/MM/DD HH:MM:SS.micros ".
  std::string first = err.substr(0, err.find('\n'));
  // The prefix is 27 characters long: ten for the date, a blank, eight for the time, the dot at
  // index 19, six digits of microseconds and the blank at index 26.
  ASSERT_GE(first.size(), 27u);
  EXPECT_EQ(first[4], '/');
  EXPECT_EQ(first[7], '/');
  EXPECT_EQ(first[19], '.');
  EXPECT_EQ(first[26], ' ');
  auto status = d.stop(8s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_NE(d.err().find("tessivard shutting down"), std::string::npos);
}

TEST(Startup, FingerprintSurvivesARestartAndTheKeyFileIsPrivate) {
  TempDir dir;
  // Neither folder exists yet, so the run has to create both levels, and both must come out
  // private.
  auto config = dir.path() / "a" / "b";
  auto first = runDaemon({"-config", config.string(), "-list-peers"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(fileMode(config), 0700);
  EXPECT_EQ(fileMode(dir.path() / "a"), 0700);
  EXPECT_EQ(fileMode(config / "server.key"), 0600);
  std::string key = readFile(config / "server.key");
  // 32 bytes are 44 characters in base64, and the newline makes 45.
  EXPECT_EQ(key.size(), 45u);
  EXPECT_EQ(key.back(), '\n');
  // The event store is never opened by an administrative command.
  EXPECT_FALSE(fs::exists(config / "events.sqlite"));

  Daemon a(config, {});
  ASSERT_TRUE(a.ready()) << a.err();
  // The first daemon is stopped before the second one starts on the same folder, so the two never
  // share the files.
  a.stop();
  Daemon b(config, {});
  ASSERT_TRUE(b.ready()) << b.err();
  b.stop();
  auto fp = [](const std::string& log) {
    auto at = log.find("server fingerprint ");
    // 19 is the length of the text searched for, and the 32 characters after it are the
    // fingerprint. A log without it gives an empty string, which is why the size is checked before
    // the two are compared: two empty strings would be equal.
    return at == std::string::npos ? std::string() : log.substr(at + 19, 32);
  };
  EXPECT_EQ(fp(a.err()).size(), 32u);
  EXPECT_EQ(fp(a.err()), fp(b.err()));
  EXPECT_EQ(readFile(config / "server.key"), key);
}

TEST(Startup, CommandLineErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string inErr;
  } cases[] = {
      {{"-h"}, 0, "-allow-public-trace"},
      {{"--help"}, 0, "-watch-interval duration"},
      {{"-no-such-flag"}, 2, "flag provided but not defined: -no-such-flag"},
      {{"-port", "fifty"}, 2, "invalid value \"fifty\" for flag -port"},
      {{"-watch-interval", "5 minutes"}, 2, "-watch-interval"},
      {{"-port"}, 2, "flag needs an argument: -port"},
  };
  for (const auto& c : cases) {
    auto r = runDaemon(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << c.args[0] << "\n" << r.err;
    // The flag list goes to stderr in every case, after an error as well as when help was asked
    // for.
    EXPECT_NE(r.err.find("address to bind on"), std::string::npos) << "flag list missing";
  }
}

TEST(Startup, AllInterfacesBindIsRefusedWithoutTheOverride) {
  TempDir dir;
  for (const std::string addr : {"0.0.0.0", "::", ""}) {
    auto r = runDaemon({"-addr", addr, "-config", dir.path().string(), "-port", "1"});
    EXPECT_EQ(r.status, 1) << addr;
    // A failed listen ends with status 1 as well, so the message is needed to tell that the
    // address was refused. It quotes the address as typed, even when that is empty.
    EXPECT_NE(r.err.find("refusing all-interfaces bind \"" + addr +
                         "\"; use -addr lan or pass -unsafe-all-interfaces"),
              std::string::npos)
        << r.err;
  }
}

TEST(Startup, IPv6LoopbackAndLocalhostBindsDisableDnsSd) {
  for (const std::string addr : {"::1", "localhost"}) {
    Daemon d(DaemonOptions{.addr = addr});
    // Skips only if the daemon reported that it could not listen on ::1. Any other failed start
    // goes on to the assertion below and fails there.
    if (addr == "::1" && !d.ready() && d.err().find("listen:") != std::string::npos) {
      GTEST_SKIP() << "no IPv6 loopback here";
    }
    ASSERT_TRUE(d.process().waitForErr("bonjour disabled: loopback-only bind")) << d.err();
    if (addr == "::1") {
      EXPECT_NE(d.err().find("binding ::1:" + std::to_string(d.port())), std::string::npos);
      // -g stops curl from reading the square brackets of the IPv6 address as a pattern.
      auto r = run({"curl", "-s", "-g", "http://[::1]:" + std::to_string(d.port()) + "/healthz"});
      EXPECT_EQ(r.out, "{\"ok\":true,\"version\":\"0.3\"}\n");
    }
  }
}

TEST(Startup, PortInUseIsFatal) {
  Daemon first;
  ASSERT_TRUE(first.ready());
  // A configuration folder of its own leaves the port as the only thing the two daemons compete
  // for.
  TempDir dir;
  auto r = runDaemon(
      {"-config", dir.path().string(), "-port", std::to_string(first.port()), "-watch-lan=false"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("listen: "), std::string::npos) << r.err;
}

TEST(Startup, CorruptServerKeyStopsStartupAndIsLeftAlone) {
  const std::string cases[] = {
      "",                                                    // empty
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==\n",      // 31 bytes
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==\n",  // 34 bytes
      "not base64 at all\n",
  };
  for (const auto& content : cases) {
    TempDir dir;
    writeFile(dir / "server.key", content);
    auto r = runDaemon({"-config", dir.path().string(), "-list-peers"});
    EXPECT_EQ(r.status, 1) << content;
    EXPECT_NE(r.err.find("server key: "), std::string::npos) << r.err;
    // The file must not be replaced by a fresh key, as that would give the daemon another
    // fingerprint than the one its paired phones know.
    EXPECT_EQ(readFile(dir / "server.key"), content);
  }
}

TEST(Startup, HandWrittenKeyWithBlanksLoads) {
  TempDir dir;
  // Blanks before the key and a carriage return after it, as an editor may leave them, are dropped
  // before decoding.
  writeFile(dir / "server.key", "  gAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAEA=\r\n");
  auto r = runDaemon({"-config", dir.path().string(), "-list-peers"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Startup, CorruptPeersFileStopsStartupAndIsLeftAlone) {
  TempDir dir;
  // The JSON breaks off after an opening brace. Treating it as an empty list and saving that would
  // lose the paired peers, so the start has to fail and the text has to stay.
  writeFile(dir / "peers.json", "{\"peers\": {");
  auto r = runDaemon({"-config", dir.path().string(), "-list-peers"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("peer store: "), std::string::npos) << r.err;
  EXPECT_EQ(readFile(dir / "peers.json"), "{\"peers\": {");
}

// The offsets differ so that sorting the times as text would give exactly the reverse of their
// real order. The names are no guide either: the peer called Newest is the oldest. The second peer
// has no name field.
const char* kThreePeers = R"({
  "peers": {
    "11111111111111111111111111111111": {
      "id": "11111111111111111111111111111111",
      "name": "Newest",
      "publicKey": "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=",
      "createdAt": "2026-12-14T03:00:00.5+02:00"
    },
    "22222222222222222222222222222222": {
      "id": "22222222222222222222222222222222",
      "publicKey": "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=",
      "createdAt": "2026-12-14T01:11:16Z"
    },
    "33333333333333333333333333333333": {
      "id": "33333333333333333333333333333333",
      "name": "Middle",
      "publicKey": "AwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwM=",
      "createdAt": "2026-12-14T00:30:00-01:00"
    }
  }
}
)";

// Each line holds the identifier, the time and the name, separated by tabs. The half second of the
// first peer is dropped, and the peer without a name keeps its last tab, so the number of columns
// stays the same.
TEST(Startup, ListPeersPrintsOldestFirstInUtc) {
  TempDir dir;
  writeFile(dir / "peers.json", kThreePeers);
  auto r = runDaemon({"-config", dir.path().string(), "-list-peers", "-revoke-peer",
                      "22222222222222222222222222222222"});
  EXPECT_EQ(r.status, 0) << r.err;
  // 03:00:00.5+02:00 is 01:00:00Z, 00:30-01:00 is 01:30Z: oldest first.
  EXPECT_EQ(r.out,
            "11111111111111111111111111111111\t2026-12-14T01:00:00Z\tNewest\n"
            "22222222222222222222222222222222\t2026-12-14T01:11:16Z\t\n"
            "33333333333333333333333333333333\t2026-12-14T01:30:00Z\tMiddle\n");
  // Listing wins over revoking: nothing was removed.
  EXPECT_EQ(readFile(dir / "peers.json"), kThreePeers);
}

TEST(Startup, RevokePeer) {
  TempDir dir;
  writeFile(dir / "peers.json", kThreePeers);
  auto missing = runDaemon({"-config", dir.path().string(), "-revoke-peer", "ffff"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no such peer: ffff"), std::string::npos);
  // A failed revocation leaves the file as it was, byte for byte.
  EXPECT_EQ(readFile(dir / "peers.json"), kThreePeers);

  auto ok = runDaemon(
      {"-config", dir.path().string(), "-revoke-peer", "22222222222222222222222222222222"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.err.find("revoked peer 22222222222222222222222222222222"), std::string::npos);
  auto after = runDaemon({"-config", dir.path().string(), "-list-peers"});
  EXPECT_EQ(after.out.find("2222"), std::string::npos);
  EXPECT_NE(after.out.find("1111"), std::string::npos);
  // Revoking writes the file anew, and the result must be readable by its owner only.
  EXPECT_EQ(fileMode(dir / "peers.json"), 0600);
}

// The home folder is $HOME: without it the default configuration folder is
// .tessivard in the working folder, whatever the account's password entry says.
TEST(Startup, WithoutHomeTheConfigurationIsDotTessivardInTheWorkingFolder) {
  TempDir dir;
  // XDG_CONFIG_HOME is removed as well, since it could also name a place for the configuration. -C
  // makes the temporary folder the working folder of the daemon.
  auto r = run({"env", "-u", "HOME", "-u", "XDG_CONFIG_HOME", "-C", dir.path().string(),
                daemonBinary(), "-list-peers"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(fileMode(dir / ".tessivard"), 0700);
  EXPECT_EQ(fileMode(dir / ".tessivard" / "server.key"), 0600);
}

TEST(Startup, PairingCodeFileFollowsThePairingFlag) {
  {
    Daemon d;
    ASSERT_TRUE(d.ready()) << d.err();
    auto file = d.config() / "pairing-code.json";
    EXPECT_EQ(fileMode(file), 0600);
    std::string text = readFile(file);
    EXPECT_NE(text.find("\"pairingCode\": \""), std::string::npos) << text;
    // The code itself never reaches the log.
    auto at = text.find("\"pairingCode\": \"") + 16;
    // The code is the eight characters after the opening quote; the 16 above is the length of the
    // key with its colon, blank and quote.
    std::string code = text.substr(at, 8);
    EXPECT_EQ(d.err().find(code), std::string::npos);
  }
  {
    Daemon d(DaemonOptions{.extraArgs = {"-pairing=false"}});
    ASSERT_TRUE(d.ready()) << d.err();
    // With pairing switched off there is no code to hand out, so no file may appear.
    EXPECT_FALSE(fs::exists(d.config() / "pairing-code.json"));
  }
}

TEST(Startup, WatchIntervalIsLoggedInDurationForm) {
  // A bare 0 is accepted without a unit and logged as 0s. The watcher is reported as enabled even
  // with that interval.
  Daemon d(DaemonOptions{.extraArgs = {"-watch-interval", "0"}, .watchLAN = true});
  ASSERT_TRUE(d.process().waitForErr("lan watcher enabled · interval 0s")) << d.err();
}

}  // namespace
}  // namespace tessivar::test
