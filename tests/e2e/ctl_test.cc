// tessivarctl against the real programs: the usage (the overview and, for
// every command the overview lists, `COMMAND --help` and `COMMAND -h`, which
// need no state folder and no daemon) and how `events` shows times.
#include <gtest/gtest.h>

#include <sstream>

#include "protocol/rfc3339.h"
#include "protocol/wire_json.h"
#include "tests/support/build_paths.h"
#include "tests/support/daemon.h"
#include "tests/support/peer_client.h"
#include "tests/support/support.h"

namespace tessivar::test {
namespace {

// The commands of the overview: the words that open a line of its
// "commands:" block with two blanks.
std::vector<std::string> commandsOf(const std::string& overview) {
  std::vector<std::string> out;
  std::istringstream in(overview);
  std::string line;
  bool block = false;
  while (std::getline(in, line)) {
    if (line == "commands:") {
      block = true;
    } else if (block && line.empty()) {
      break;
    } else if (block && line.size() > 2 && line.rfind("  ", 0) == 0 && line[2] != ' ') {
      out.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  return out;
}

TEST(CtlUsage, EveryCommandPrintsItsOwnUsageWithHelpOrH) {
  TempDir dir;
  const std::string state = (dir / "state").string();
  auto overview = run({ctlBinary(), "--help"});
  ASSERT_EQ(overview.status, 0) << overview.err;
  const auto commands = commandsOf(overview.out);
  ASSERT_EQ(commands.size(), 10u) << overview.out;
  for (const auto& cmd : commands) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{cmd, "--help"}, {cmd, "-h"}, {cmd, "--json", "--help"}}) {
      std::vector<std::string> argv = {ctlBinary(), "--state", state};
      argv.insert(argv.end(), args.begin(), args.end());
      auto r = run(argv);
      std::string typed;
      for (const auto& a : args) typed += " " + a;
      EXPECT_EQ(r.status, 0) << typed << ": " << r.err;
      EXPECT_EQ(r.err, "") << typed;
      EXPECT_EQ(r.out.rfind("usage: tessivarctl [--state DIR] " + cmd, 0), 0u) << typed << r.out;
      // Its line of the overview is in it.
      const size_t program = std::string("usage: tessivarctl [--state DIR] ").size();
      if (r.out.size() <= program) continue;
      const std::string first = r.out.substr(program, r.out.find('\n') - program);
      EXPECT_NE(overview.out.find("\n  " + first), std::string::npos) << typed << r.out;
    }
  }
  EXPECT_FALSE(fs::exists(state)) << "asking for usage made the state folder";

  // Not a command: the complaint and the overview, status 2.
  auto unknown = run({ctlBinary(), "--state", state, "fly", "--help"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "tessivarctl: unknown command fly\n" + overview.out);
  // An option's value stays its value.
  auto bad = run({ctlBinary(), "--state", state, "events", "--cursor", "--help"});
  EXPECT_EQ(bad.status, 2);
}

// The table shows the local date and time to the second; --json the wire text.
TEST(CtlEvents, TimesReadAsLocalDateAndTimeAndJSONKeepsTheWireText) {
  Daemon d;
  ASSERT_TRUE(d.ready()) << d.err();
  TempDir state;
  auto ctl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"env", "TZ=UTC+3", ctlBinary(), "--state", state.path().string()});
    return run(args);
  };
  auto paired =
      ctl({"pair", "127.0.0.1:" + std::to_string(d.port()), pairingCodeOf(d), "--name", "cli"});
  ASSERT_EQ(paired.status, 0) << paired.err;

  auto json = ctl({"events", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto page = protocol::parseJSON(json.out);
  ASSERT_TRUE(page.ok()) << json.out;
  ASSERT_FALSE((*page)["events"].empty()) << json.out;
  const auto& started = (*page)["events"][0];
  ASSERT_EQ(started.value("kind", ""), "companion.started");
  const std::string wire = started.value("createdAt", "");
  // As the daemon stored it: UTC, with its fraction.
  EXPECT_TRUE(wire.size() > 20 && wire[10] == 'T' && wire.back() == 'Z') << wire;
  auto t = protocol::parseRFC3339(wire);
  ASSERT_TRUE(t.ok()) << wire;

  // TZ=UTC+3 is three hours west of UTC.
  std::string local = protocol::formatRFC3339(protocol::WallTime{t->unixSeconds - 3 * 3600, 0, 0});
  local = local.substr(0, 10) + " " + local.substr(11, 8);
  auto table = ctl({"events"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("\n1       " + local +
                           "  companion.started  global  Companion daemon "
                           "started\n"),
            std::string::npos)
      << local << "\n"
      << table.out;
  EXPECT_EQ(table.out.find(wire), std::string::npos) << table.out;
}

}  // namespace
}  // namespace tessivar::test
