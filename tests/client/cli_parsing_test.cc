/*
 * Checks the text that goes into and comes out of the command-line client: port lists, pairing
 * targets, tables, event times, usage, completion and the manual page. The command tests take
 * commandTable() as the one source and compare with it what the usage, completion and manual-page
 * functions make of it, so a change to a command must show in each. Literal texts beside those
 * loops pin the exact layout. Tests of local times set the zone themselves through test::ScopedTZ.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "client/command_line.h"
#include "client/commands.h"
#include "client/format.h"
#include "client/pairing_link.h"
#include "client/ports.h"
#include "tests/support/build_paths.h"
#include "tests/support/scoped_tz.h"
#include "tests/support/support.h"

namespace tessivar::client {
namespace {

TEST(PortList, FormsPeopleType) {
  // Ports keep the order typed and are not sorted: "8000-8003,1" ends with 1. Both ends of a range
  // belong to it.
  EXPECT_EQ(parsePortList("22,80,443").value(), (std::vector<int>{22, 80, 443}));
  EXPECT_EQ(parsePortList("8000-8003,1").value(), (std::vector<int>{8000, 8001, 8002, 8003, 1}));
  EXPECT_EQ(parsePortList("65535").value(), (std::vector<int>{65535}));
  auto top = parsePortList("top100").value();
  EXPECT_EQ(top.size(), 100u);
  // A set drops duplicates, so 100 in both counts means 100 different ports.
  EXPECT_EQ(std::set<int>(top.begin(), top.end()).size(), 100u);
  // One bad part refuses the whole list: "80," fails although 80 is fine. A reversed range such as
  // "90-80" is refused and not swapped, and ports must lie in 1 to 65535.
  for (const char* bad : {"", "0", "65536", "80,", "a", "90-80", "1-", "-5", "22 80"}) {
    EXPECT_FALSE(parsePortList(bad).ok()) << bad;
  }
}

TEST(PairTarget, HostPortAndLinks) {
  auto hp = parsePairTarget("192.168.1.20:50051").value();
  EXPECT_EQ(hp.host, "192.168.1.20");
  EXPECT_EQ(hp.port, 50051);
  // A plain HOST:PORT has no fingerprint to give, so the field stays empty and the parse still
  // succeeds. A link without one is refused, as the list below shows.
  EXPECT_EQ(hp.fingerprint, "");
  // The brackets are needed to tell the port from the address and are not part of the host.
  // Without them "fe80::1:80" could be read two ways, so it is refused below.
  auto v6 = parsePairTarget("[fe80::1]:9").value();
  EXPECT_EQ(v6.host, "fe80::1");
  EXPECT_EQ(v6.port, 9);

  const std::string fp = "0123456789abcdef0123456789abcdef";
  auto link = parsePairTarget(
                  "pellux-orvat://pair?host=192.168.1.20&port=50051&code=00412345"
                  "&fingerprint=" +
                  fp)
                  .value();
  EXPECT_EQ(link.host, "192.168.1.20");
  EXPECT_EQ(link.port, 50051);
  EXPECT_EQ(link.code, "00412345");  // leading zeros are text
  EXPECT_EQ(link.fingerprint, fp);

  // Each of these must fail as a whole, with no half-filled target. The rows are std::string
  // because some have fp appended; the range-for keeps the temporary vector alive through the
  // loop.
  for (const std::string& bad : std::vector<std::string>{
           "192.168.1.20", "host:0", "host:70000", ":80", "[]:80", "[]:", "fe80::1:80",
           "[fe80::1]80",
           "pellux-orvat://pair?host=h&port=1&code=1",  // no fingerprint to pin
           "pellux-orvat://pair?port=1&code=1&fingerprint=" + fp,
           "pellux-orvat://pair?host=h&port=x&code=1&fingerprint=" + fp,
           // A NUL would cut the host short where it meets the resolver.
           "pellux-orvat://pair?host=192.168.1.20%00evil.example&port=1&code=1&fingerprint=" + fp,
           "pellux-orvat://pair?host=%00&port=1&code=1&fingerprint=" + fp}) {
    EXPECT_FALSE(parsePairTarget(bad).ok()) << bad;
  }
}

TEST(Format, TablesAlignAndKeepSteadyWidths) {
  // A column is as wide as its widest cell or heading, plus two spaces: "xxx" makes the first one
  // 3 + 2 = 5. The last column gets no padding, so lines end without trailing blanks.
  EXPECT_EQ(formatTable({"A", "BB"}, {{"xxx", "y"}, {"z", "wwww"}}),
            "A    BB\nxxx  y\nz    wwww\n");
  // The third argument gives least widths by column. With 4 for the first, "A" is followed by five
  // spaces although its cells need only one character.
  EXPECT_EQ(formatTable({"A", "B"}, {{"1", "2"}}, {4}), "A     B\n1     2\n");
  protocol::JSON one = protocol::JSON::array();
  one.push_back({{"cursor", 7},
                 {"createdAt", "2026-12-15T03:35:50Z"},
                 {"kind", "scan.tcp"},
                 {"summary", "s"}});
  // This row differs from the first in all that could shift a column: a longer cursor, a fraction
  // and zone offset in the time, a longer kind and a peerID.
  protocol::JSON other = protocol::JSON::array();
  other.push_back({{"cursor", 12345},
                   {"createdAt", "2026-12-15T03:35:50.123456789+01:00"},
                   {"kind", "companion.started"},
                   {"peerID", "p"},
                   {"summary", "t"}});
  vendors::Vendors none(nullptr, nullptr);
  auto a = formatEvents(one, true, none), b = formatEvents(other, true, none);
  // The summary column starts at the same place whatever the rows hold.
  EXPECT_EQ(a.find("SUMMARY"), b.find("SUMMARY"));
  // Cutting after the first newline leaves the single data row. The newline in the searched text
  // ties it to the last column, since " s" alone would already match before "scan.tcp".
  auto rowA = a.substr(a.find('\n') + 1), rowB = b.substr(b.find('\n') + 1);
  EXPECT_EQ(rowA.find(" s\n"), rowB.find(" t\n"));
}

TEST(Format, ScanSummaryLine) {
  // The first port has a banner and the second a TLS part, so both kinds of detail pass through
  // one call. The count of open ports comes from the array's length, while "closed" is already a
  // number.
  auto scan = protocol::JSON::parse(R"({"target":"10.0.0.2","open":[{"port":22,"connectMillis":1,
    "banner":"SSH-2.0-x"},{"port":443,"connectMillis":0,"tls":{"version":"TLS 1.0",
    "subjectCommonName":"nas","selfSigned":true,"expired":true}}],"closed":3,"durationMillis":9})");
  std::string out = formatScan(scan);
  EXPECT_NE(out.find("SSH-2.0-x"), std::string::npos);
  EXPECT_NE(out.find("TLS 1.0 CN=nas self-signed EXPIRED"), std::string::npos) << out;
  EXPECT_NE(out.find("2 open, 3 closed on 10.0.0.2 in 9 ms"), std::string::npos) << out;
}

// Event times as people read them: the local date and time to the second,
// whatever zone or fraction the wire text carries.
TEST(Format, EventTimesReadAsLocalDateAndTime) {
  // POSIX rules count hours west of UTC as positive. EST5 therefore turns 03:00Z into 22:00 the
  // day before, and CET-1 turns 23:30Z into 00:30 of the next year. In July the EDT offset is four
  // hours, so 12:00Z reads 08:00. A fraction is cut, not rounded: 05.999999999 stays at second 05.
  struct Case {
    const char* tz;
    const char* wire;
    const char* shown;
  } cases[] = {
      {"UTC0", "2026-01-02T03:04:05Z", "2026-01-02 03:04:05"},
      {"UTC0", "2026-01-02T03:04:05.999999999Z", "2026-01-02 03:04:05"},
      {"UTC0", "2026-01-02T03:04:05+02:00", "2026-01-02 01:04:05"},
      // A POSIX rule (no zone database needed): summer and winter offsets.
      {"EST5EDT,M3.2.0,M11.1.0", "2026-07-01T12:00:00.25Z", "2026-07-01 08:00:00"},
      {"EST5EDT,M3.2.0,M11.1.0", "2026-01-01T03:00:00Z", "2025-12-31 22:00:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-12-31T23:30:00Z", "2027-01-01 00:30:00"},
      // Not a time: shown as it came.
      {"UTC0", "yesterday", "yesterday"},
      {"UTC0", "", ""},
  };
  for (const auto& c : cases) {
    // localDateTime takes no zone argument and goes by the process's zone, so this object has to
    // live through the comparison.
    test::ScopedTZ tz(c.tz);
    EXPECT_EQ(localDateTime(c.wire), c.shown) << c.tz << " " << c.wire;
  }
  // The steady columns fit the time, so that followed rows line up.
  test::ScopedTZ tz("UTC0");
  vendors::Vendors none(nullptr, nullptr);
  auto events = protocol::JSON::parse(
      R"([{"cursor":7,"createdAt":"2026-03-14T09:26:53.5897932Z","kind":"scan.tcp","summary":"s"}])");
  // The columns are 8, 19, 17 and 6 wide with two spaces between: 19 fits the date and time, 17
  // fits "companion.started". An event without a peerID has the scope "global".
  EXPECT_EQ(formatEvents(events, true, none),
            "CURSOR    TIME                 KIND               SCOPE   SUMMARY\n"
            "7         2026-03-14 09:26:53  scan.tcp           global  s\n");
}

// Every command's own usage: its line of the overview after the program, then
// its description; the overview holds each command's lines in its table.
TEST(CommandLine, EachCommandHasItsOwnUsage) {
  // The two arguments are only text to be printed; they turn up near the overview's end, which
  // OverviewColumns checks.
  const std::string overview = overviewUsage("/registries", "a-package");
  // Adding or removing a command means changing this count, along with the two name lists in
  // CommandsThatNeedThePairedDaemon.
  ASSERT_EQ(commandTable().size(), 10u);
  for (const auto& c : commandTable()) {
    const std::string name(c.name);
    auto u = commandUsage(c.name);
    ASSERT_TRUE(u) << name;
    // The addresses are compared, so findCommand must return the table's own entry and not a copy,
    // and commandTable() must give the same table at each call.
    EXPECT_EQ(findCommand(c.name), &c);
    const std::string first = u->substr(0, u->find('\n'));
    // rfind with position 0 can match only at the start, which makes this a test for a prefix.
    EXPECT_EQ(first.rfind("usage: tessivarctl [--state DIR] " + name, 0), 0u) << *u;
    if (!c.arguments.empty()) {
      EXPECT_NE(first.find(name + " " + std::string(c.arguments)), std::string::npos) << *u;
    }
    // An option with a value shows as "[--timeout MS]" and one without as "[--json]". The search
    // runs to the first blank line and not just through the first line, because a long usage
    // wraps: scan has "[--diff]" on its second line.
    for (const auto& o : c.options) {
      std::string shown =
          "[" + std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value)) + "]";
      EXPECT_NE(u->substr(0, u->find("\n\n")).find(shown), std::string::npos) << name << shown;
    }
    // With a newline on both sides, a description line must stand unindented and unwrapped, just
    // as the table has it.
    for (const auto& d : c.description) {
      EXPECT_NE(u->find("\n" + std::string(d) + "\n"), std::string::npos) << name;
    }
    // What follows the first "] " is the usage without the program and its state option, such as
    // "health [--json]". The overview has to show it at the start of a line, indented by two
    // spaces.
    EXPECT_NE(overview.find("\n  " + first.substr(first.find("] ") + 2)), std::string::npos)
        << name;
  }
  EXPECT_EQ(*commandUsage("scan"),
            "usage: tessivarctl [--state DIR] scan TARGET PORTS [--timeout MS] [--concurrency N] "
            "[--no-banner] [--json]\n"
            "                                      [--diff] [--xml FILE]\n"
            "\n"
            "TCP scan; PORTS like 22,80,443,8000-8100 or top100;\n"
            "--diff shows only what changed since the last scan\n"
            "of TARGET, --xml also writes the result as scanner XML\n");
  // health takes --json, and says so.
  EXPECT_EQ(*commandUsage("health"),
            "usage: tessivarctl [--state DIR] health [--json]\n\nthe daemon's health\n");
  EXPECT_EQ(*commandUsage("pair"),
            "usage: tessivarctl [--state DIR] pair TARGET [CODE] [--name NAME]\n\n"
            "pair with a daemon; TARGET is HOST:PORT or a whole\n"
            "pellux-orvat://pair?... link (then CODE may be omitted)\n");
  // Names match exactly. Words that are not in the table have no usage of their own, and a
  // trailing blank is not trimmed away.
  EXPECT_FALSE(commandUsage("help"));
  EXPECT_FALSE(commandUsage("__commands"));
  EXPECT_FALSE(commandUsage("scan "));
  EXPECT_EQ(findCommand("scan "), nullptr);
}

// Which commands need the paired daemon: every one that calls it.
TEST(CommandLine, CommandsThatNeedThePairedDaemon) {
  std::vector<std::string> need, own;
  // The conditional yields one of the two vectors itself, so the name is appended to that one.
  // Both keep the table's order, so moving a command within the table can fail the comparisons
  // below.
  for (const auto& c : commandTable()) {
    (c.needsDaemon ? need : own).emplace_back(c.name);
    EXPECT_NE(c.run, nullptr) << c.name;
  }
  EXPECT_EQ(need, (std::vector<std::string>{"call", "health", "events", "scan", "trace", "lan",
                                            "capture", "bench"}));
  EXPECT_EQ(own, (std::vector<std::string>{"pair", "discover"}));
}

// The overview's layout: usage from column 3, descriptions from column 38.
TEST(CommandLine, OverviewColumns) {
  const std::string overview = overviewUsage("/registries", "a-package");
  // A usage that ends before column 38 shares its line with the description: pair's takes 34
  // columns and is padded to 37. The usage of events is longer, so its description starts on the
  // next line.
  EXPECT_NE(overview.find("usage: tessivarctl [--state DIR] [--no-discover] COMMAND [ARGS]\n\n"
                          "commands:\n"
                          "  pair TARGET [CODE] [--name NAME]   pair with a daemon; TARGET is "
                          "HOST:PORT or a whole\n"
                          "                                     pellux-orvat://pair?... link "
                          "(then CODE may be omitted)\n"
                          "  call METHOD [PARAMS_JSON]          call any method; prints the "
                          "result as JSON\n"
                          "  health [--json]                    the daemon's health\n"
                          "  events [--follow] [--cursor N] [--limit N] [--json] [--no-vendor]\n"
                          "                                     the event history (--follow "
                          "waits for new events)\n"),
            std::string::npos)
      << overview;
  // When a usage wraps, the rest lines up under the first argument, and the description starts
  // beside the last usage line if there is room.
  EXPECT_NE(overview.find("  scan TARGET PORTS [--timeout MS] [--concurrency N] [--no-banner] "
                          "[--json]\n"
                          "       [--diff] [--xml FILE]         TCP scan; PORTS like "
                          "22,80,443,8000-8100 or top100;\n"
                          "                                     --diff shows only what changed "
                          "since the last scan\n"),
            std::string::npos)
      << overview;
  EXPECT_NE(overview.find("  lan [--json] [--no-vendor]         interfaces and neighbours with "
                          "their vendors\n"
                          "  capture [--interface IF] [--filter BPF] [--seconds N] [--packets N] "
                          "[--json]\n"
                          "                                     a short packet capture on the "
                          "daemon's LAN interface,\n"),
            std::string::npos)
      << overview;
  // bench closes the list of commands, hence the blank line expected after its description.
  EXPECT_NE(overview.find("  discover [--timeout SECONDS]       find daemons advertising on the "
                          "local network\n"
                          "  bench [--connections N] [--seconds S] [--method M]\n"
                          "                                     encrypted calls per second and "
                          "latency\n\n"),
            std::string::npos)
      << overview;
  EXPECT_NE(overview.find("in /registries (a-package),\n"), std::string::npos) << overview;
}

// What the bash completion reads: every option before a command, every
// command and each of its options, values named as the usage names them.
TEST(CommandLine, CompletionListIsTheTable) {
  const std::string list = completionList();
  // Everything before the first "command " belongs to no command, and "-" stands where an option's
  // command would be named.
  EXPECT_EQ(list.substr(0, list.find("command ")),
            "option - --state DIR\noption - --no-discover\noption - --help\n");
  // Reaching "command events" right after --json also shows that health has no other option.
  EXPECT_NE(list.find("command health\noption health --json\ncommand events\n"), std::string::npos)
      << list;
  EXPECT_NE(list.find("command scan\noption scan --timeout MS\noption scan --concurrency N\n"
                      "option scan --no-banner\noption scan --json\noption scan --diff\n"
                      "option scan --xml FILE\ncommand trace\n"),
            std::string::npos)
      << list;
  size_t commands = 0, options = 0;
  for (const auto& c : commandTable()) {
    ++commands;
    options += c.options.size();
  }
  // The substring checks would miss an extra line elsewhere, but the total does not: 3 options
  // before a command, one line for each command and one for each of its options. Counting newlines
  // requires the last line to end with one too.
  size_t lines = static_cast<size_t>(std::count(list.begin(), list.end(), '\n'));
  EXPECT_EQ(lines, 3 + commands + options);
}

// The manual page's synopsis and the line that opens each command's entry
// are what the table makes of them.
TEST(CommandLine, ManualPageSynopsisIsTheTable) {
  const std::string page = test::readFile(test::sourceDir() + "/packaging/man/tessivarctl.1.scd");
  auto lines = test::splitLines(page);
  // Collects the lines between one top-level heading and the next, without the heading itself. A
  // "## " line does not begin with "# ", so subsections stay in. A heading that is not found gives
  // an empty list, which fails the checks below.
  auto sectionOf = [&](const std::string& heading) {
    std::vector<std::string> out;
    bool in = false;
    for (const auto& l : lines) {
      if (l.rfind("# ", 0) == 0)
        in = l == heading;
      else if (in)
        out.push_back(l);
    }
    return out;
  };
  auto synopsis = sectionOf("# SYNOPSIS");
  EXPECT_NE(std::find(synopsis.begin(), synopsis.end(), manProgramSynopsis()), synopsis.end())
      << manProgramSynopsis();
  EXPECT_EQ(manProgramSynopsis(),
            "*tessivarctl* [*--state* _dir_] [*--no-discover*] _command_ [_arguments_]");
  std::vector<std::string> entries, want;
  for (const auto& l : sectionOf("# COMMANDS")) {
    // "*name*" alone or before its arguments (not "*health*, *events*...").
    size_t close = l.size() > 1 && l[0] == '*' ? l.find('*', 1) : std::string::npos;
    // A closing star was looked for only in lines longer than one character, so l[1] can be read
    // here. The end of the line is tested before l[close + 1], which would otherwise be past the
    // text. The letter test leaves out options such as "*--json*".
    if (close != std::string::npos && l[1] >= 'a' && l[1] <= 'z' &&
        (close + 1 == l.size() || l[close + 1] == ' ')) {
      entries.push_back(l);
    }
  }
  for (const auto& c : commandTable()) want.push_back(manSynopsis(c));
  // Comparing whole lists makes the page follow the table's order too, with no command missing,
  // repeated or left over.
  EXPECT_EQ(entries, want);
  // Value names turn to lower case with "_" as "-", so PARAMS_JSON becomes _params-json_. The
  // square brackets stay outside the markup.
  EXPECT_EQ(manSynopsis(*findCommand("pair")), "*pair* _target_ [_code_] [*--name* _name_]");
  EXPECT_EQ(manSynopsis(*findCommand("call")), "*call* _method_ [_params-json_]");
}

// "--help" or "-h" where an option may stand asks for the usage; as the
// value of an option it is that value.
TEST(CommandLine, HelpAmongACommandsWords) {
  // An empty error means that the words must parse. splitArgs is not told which command they
  // belong to, so an option name has to take a value in every command that has it, or in none.
  struct Case {
    std::vector<std::string> words;
    bool help;
    std::string error;
  } cases[] = {
      {{"--help"}, true, ""},
      {{"-h"}, true, ""},
      {{"192.0.2.1", "22", "--json", "--help"}, true, ""},
      {{"--cursor", "5", "-h", "--limit", "3"}, true, ""},
      // Asked for first, a missing value does not matter.
      {{"--help", "--cursor"}, true, ""},
      {{"--cursor"}, false, "--cursor needs a value"},
      {{"--name", "--help"}, false, ""},
      {{"--name=-h"}, false, ""},
      {{"--helpful", "x"}, false, ""},
      {{"192.0.2.1", "22"}, false, ""},
      // Options that take no value in the table stand alone.
      {{"--no-discover", "--json", "--diff", "--no-banner", "--follow", "--no-vendor"}, false, ""},
  };
  for (const auto& c : cases) {
    auto a = splitArgs(c.words);
    std::string joined;
    for (const auto& w : c.words) joined += w + " ";
    // A failed parse holds no arguments to look at, so these rows end with the message.
    if (!c.error.empty()) {
      ASSERT_FALSE(a) << joined;
      EXPECT_EQ(a.error().message, c.error) << joined;
      continue;
    }
    ASSERT_TRUE(a) << joined << a.error().message;
    EXPECT_EQ(a->help, c.help) << joined;
  }
  auto named = splitArgs({"--name", "--help"});
  EXPECT_EQ(named->get("--name"), "--help");
  // Both spellings of a value, "--timeout=5" and "--xml out.xml", are stored alike, and an option
  // without one is stored as "true". Words that belong to no option stay in order, even when
  // options stand between them.
  auto opts = splitArgs({"192.0.2.1", "--timeout=5", "--json", "--xml", "out.xml", "22"});
  ASSERT_TRUE(opts);
  EXPECT_EQ(opts->positional, (std::vector<std::string>{"192.0.2.1", "22"}));
  EXPECT_EQ(opts->get("--timeout"), "5");
  EXPECT_EQ(opts->get("--json"), "true");
  EXPECT_EQ(opts->get("--xml"), "out.xml");
  EXPECT_FALSE(opts->help);
  // The word after an option that takes no value must remain positional and not be swallowed as
  // its value.
  auto bare = splitArgs({"--no-discover", "192.0.2.1", "--follow", "x"});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->positional, (std::vector<std::string>{"192.0.2.1", "x"}));
  EXPECT_TRUE(bare->has("--no-discover"));
}

}  // namespace
}  // namespace tessivar::client
