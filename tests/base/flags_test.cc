#include "base/flags.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tessivar {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// A set with one flag of each kind, a one-letter boolean and a boolean that
// defaults to true.
struct Sample {
  std::string name;
  int64_t n = 0;
  bool b = false;
  bool on = false;
  bool v = false;
  std::chrono::nanoseconds every{};
  FlagSet fs{"prog"};
  std::ostringstream err;

  Sample() {
    fs.stringFlag(&name, "name", "anon", "who to greet");
    fs.intFlag(&n, "n", 7, "how many");
    fs.boolFlag(&b, "b", false, "a switch");
    fs.boolFlag(&on, "on", true, "on by default");
    fs.boolFlag(&v, "v", false, "verbose");
    fs.durationFlag(&every, "every", 5min, "period");
  }
  FlagParse parse(const Args& a) { return fs.parse(a, err); }
};

TEST(FlagSet, DeclarationAssignsDefaults) {
  Sample s;
  EXPECT_EQ(s.name, "anon");
  EXPECT_EQ(s.n, 7);
  EXPECT_FALSE(s.b);
  EXPECT_TRUE(s.on);
  EXPECT_EQ(s.every, 5min);
  ASSERT_EQ(s.parse({}), FlagParse::ok);
  EXPECT_EQ(s.n, 7);
  EXPECT_FALSE(s.fs.wasSet("n"));
  EXPECT_TRUE(s.err.str().empty());
}

TEST(FlagSet, AcceptsEveryFormOfAFlag) {
  struct Case {
    Args args;
    std::string name;
    int64_t n;
    bool b, on;
  };
  const Case cases[] = {
      {{"-name", "x"}, "x", 7, false, true},
      {{"--name", "x"}, "x", 7, false, true},
      {{"-name=x"}, "x", 7, false, true},
      {{"--name=x"}, "x", 7, false, true},
      {{"-name="}, "", 7, false, true},
      {{"-name=a=b"}, "a=b", 7, false, true},
      // A value flag takes the next argument even when it looks like a flag.
      {{"-name", "-n"}, "-n", 7, false, true},
      {{"-name", "--"}, "--", 7, false, true},
      {{"-n", "3", "-n", "4"}, "anon", 4, false, true},
      {{"-b"}, "anon", 7, true, true},
      {{"--b"}, "anon", 7, true, true},
      {{"-b=true", "-b=false"}, "anon", 7, false, true},
      {{"-on=false"}, "anon", 7, false, false},
      {{"-on=0", "-b=1"}, "anon", 7, true, false},
      {{"-on=false", "-on"}, "anon", 7, false, true},
  };
  for (const auto& c : cases) {
    Sample s;
    ASSERT_EQ(s.parse(c.args), FlagParse::ok) << c.args[0] << "\n" << s.err.str();
    EXPECT_EQ(s.name, c.name) << c.args[0];
    EXPECT_EQ(s.n, c.n) << c.args[0];
    EXPECT_EQ(s.b, c.b) << c.args[0];
    EXPECT_EQ(s.on, c.on) << c.args[0];
    EXPECT_TRUE(s.fs.args().empty()) << c.args[0];
    EXPECT_TRUE(s.err.str().empty()) << c.args[0];
  }
}

TEST(FlagSet, ReadsIntegersWithAutomaticBase) {
  struct Case {
    std::string text;
    int64_t want;
  };
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+7", 7},
      {"-7", -7},
      {"50051", 50051},
      {"0x1F", 31},
      {"0X1f", 31},
      {"-0x10", -16},
      {"0o17", 15},
      {"0O17", 15},
      {"017", 15},
      {"0b101", 5},
      {"0B101", 5},
      {"1_000", 1000},
      {"0x_1F", 31},
      {"0_17", 15},
      {"-1_2_3", -123},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"0x7fffffffffffffff", INT64_MAX},
  };
  for (const auto& c : cases) {
    Sample s;
    ASSERT_EQ(s.parse({"-n", c.text}), FlagParse::ok) << c.text << "\n" << s.err.str();
    EXPECT_EQ(s.n, c.want) << c.text;
  }
}

TEST(FlagSet, ReadsEveryBooleanSpelling) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    Sample s;
    ASSERT_EQ(s.parse({std::string("-b=") + t}), FlagParse::ok) << t;
    EXPECT_TRUE(s.b) << t;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    Sample s;
    ASSERT_EQ(s.parse({std::string("-on=") + f}), FlagParse::ok) << f;
    EXPECT_FALSE(s.on) << f;
  }
}

TEST(FlagSet, ReadsDurations) {
  Sample s;
  ASSERT_EQ(s.parse({"-every", "1m30s"}), FlagParse::ok);
  EXPECT_EQ(s.every, 90s);
  ASSERT_EQ(s.parse({"-every=0"}), FlagParse::ok);
  EXPECT_EQ(s.every, 0s);
  ASSERT_EQ(s.parse({"-every=-1.5h"}), FlagParse::ok);
  EXPECT_EQ(s.every, -90min);
}

TEST(FlagSet, StopsAtTheFirstNonFlag) {
  struct Case {
    Args args;
    Args rest;
    int64_t n;
    bool b;
  };
  const Case cases[] = {
      {{"x", "-n", "3"}, {"x", "-n", "3"}, 7, false},
      {{"-n", "3", "x", "-b"}, {"x", "-b"}, 3, false},
      // A boolean never takes the next argument: "false" is the first non-flag.
      {{"-b", "false", "-n", "3"}, {"false", "-n", "3"}, 7, true},
      {{"--", "-n", "3"}, {"-n", "3"}, 7, false},
      {{"-b", "--", "--"}, {"--"}, 7, true},
      {{"-", "-n", "3"}, {"-", "-n", "3"}, 7, false},
      {{"", "-n", "3"}, {"", "-n", "3"}, 7, false},
      // After the stop even an undeclared flag or -h is left alone.
      {{"x", "-nope", "-h"}, {"x", "-nope", "-h"}, 7, false},
  };
  for (const auto& c : cases) {
    Sample s;
    ASSERT_EQ(s.parse(c.args), FlagParse::ok) << c.args[0] << "\n" << s.err.str();
    EXPECT_EQ(s.fs.args(), c.rest) << c.args[0];
    EXPECT_EQ(s.n, c.n) << c.args[0];
    EXPECT_EQ(s.b, c.b) << c.args[0];
  }
}

TEST(FlagSet, RecordsWhichFlagsWereGiven) {
  Sample s;
  ASSERT_EQ(s.parse({"-n=7", "-on=true"}), FlagParse::ok);
  EXPECT_TRUE(s.fs.wasSet("n"));
  EXPECT_TRUE(s.fs.wasSet("on"));
  EXPECT_FALSE(s.fs.wasSet("b"));
  EXPECT_FALSE(s.fs.wasSet("missing"));
}

constexpr const char* kSampleUsage =
    "Usage of prog:\n"
    "  -b\ta switch\n"
    "  -every duration\n"
    "    \tperiod (default 5m0s)\n"
    "  -n int\n"
    "    \thow many (default 7)\n"
    "  -name string\n"
    "    \twho to greet (default \"anon\")\n"
    "  -on\n"
    "    \ton by default (default true)\n"
    "  -v\tverbose\n";

TEST(FlagSet, RefusesBadArgumentsWithComplaintAndUsage) {
  struct Case {
    Args args;
    std::string complaint;
  };
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-N", "1"}, "flag provided but not defined: -N"},
      {{"-n", "1", "-x"}, "flag provided but not defined: -x"},
      {{"---n=1"}, "bad flag syntax: ---n=1"},
      {{"-=1"}, "bad flag syntax: -=1"},
      {{"--=1"}, "bad flag syntax: --=1"},
      {{"-n"}, "flag needs an argument: -n"},
      {{"-b", "-n"}, "flag needs an argument: -n"},
      {{"-n", "abc"}, "invalid value \"abc\" for flag -n: parse error"},
      {{"-n="}, "invalid value \"\" for flag -n: parse error"},
      {{"-n", " 1"}, "invalid value \" 1\" for flag -n: parse error"},
      {{"-n", "1.0"}, "invalid value \"1.0\" for flag -n: parse error"},
      {{"-n", "08"}, "invalid value \"08\" for flag -n: parse error"},
      {{"-n", "0x"}, "invalid value \"0x\" for flag -n: parse error"},
      {{"-n", "0b102"}, "invalid value \"0b102\" for flag -n: parse error"},
      {{"-n", "1__0"}, "invalid value \"1__0\" for flag -n: parse error"},
      {{"-n", "_1"}, "invalid value \"_1\" for flag -n: parse error"},
      {{"-n", "1_"}, "invalid value \"1_\" for flag -n: parse error"},
      {{"-n", "0x_"}, "invalid value \"0x_\" for flag -n: parse error"},
      {{"-n", "+-1"}, "invalid value \"+-1\" for flag -n: parse error"},
      {{"-n", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -n: value out of range"},
      {{"-n", "-9223372036854775809"},
       "invalid value \"-9223372036854775809\" for flag -n: value out of range"},
      {{"-n", "0x10000000000000000"},
       "invalid value \"0x10000000000000000\" for flag -n: value out of range"},
      {{"-n", "99999999999999999999x"},
       "invalid value \"99999999999999999999x\" for flag -n: value out of range"},
      {{"-b=yes"}, "invalid boolean value \"yes\" for -b: parse error"},
      {{"-b="}, "invalid boolean value \"\" for -b: parse error"},
      {{"-on=tRUE"}, "invalid boolean value \"tRUE\" for -on: parse error"},
      {{"-every", "5"}, "invalid value \"5\" for flag -every: parse error"},
      {{"-every", "1d"}, "invalid value \"1d\" for flag -every: parse error"},
      {{"-name", "ok", "-n", "\t\n"}, "invalid value \"\\t\\n\" for flag -n: parse error"},
  };
  for (const auto& c : cases) {
    Sample s;
    EXPECT_EQ(s.parse(c.args), FlagParse::error) << c.complaint;
    EXPECT_EQ(s.err.str(), c.complaint + "\n" + kSampleUsage) << c.complaint;
  }
  EXPECT_EQ(flagExitStatus(FlagParse::error), 2);
}

TEST(FlagSet, HelpPrintsUsageAlone) {
  for (const Args& args : {Args{"-h"}, Args{"-help"}, Args{"--help"}, Args{"--h"}, Args{"-help=x"},
                           Args{"-n", "3", "-h", "-x"}}) {
    Sample s;
    EXPECT_EQ(s.parse(args), FlagParse::help) << args[0];
    EXPECT_EQ(s.err.str(), kSampleUsage) << args[0];
  }
  EXPECT_EQ(flagExitStatus(FlagParse::help), 0);
}

TEST(FlagSet, HelpIsAnOrdinaryFlagWhenDeclared) {
  FlagSet fs("prog");
  bool h = false;
  fs.boolFlag(&h, "h", false, "hold");
  std::ostringstream err;
  EXPECT_EQ(fs.parse({"-h"}, err), FlagParse::ok);
  EXPECT_TRUE(h);
  EXPECT_EQ(fs.parse({"-help"}, err), FlagParse::help);
}

TEST(FlagSet, ListingNamesValuesAndShowsOnlyNonZeroDefaults) {
  FlagSet fs("prog");
  std::string s1, s2, s3;
  int64_t i1 = 0;
  bool b1 = false;
  std::chrono::nanoseconds d1{}, d2{};
  fs.stringFlag(&s1, "zeta", "", "empty default");
  fs.stringFlag(&s2, "file", "/tmp/a \"b\"\n", "read `path` at start");
  fs.stringFlag(&s3, "odd", "", "one `quote only");
  fs.intFlag(&i1, "count", 0, "two\nlines");
  fs.boolFlag(&b1, "x", false, "one letter");
  fs.durationFlag(&d1, "wait", 0s, "zero wait");
  fs.durationFlag(&d2, "back", -1500ms, "negative");
  std::ostringstream out;
  fs.printDefaults(out);
  EXPECT_EQ(out.str(),
            "  -back duration\n"
            "    \tnegative (default -1.5s)\n"
            "  -count int\n"
            "    \ttwo\n"
            "    \tlines\n"
            "  -file path\n"
            "    \tread path at start (default \"/tmp/a \\\"b\\\"\\n\")\n"
            "  -odd string\n"
            "    \tone `quote only\n"
            "  -wait duration\n"
            "    \tzero wait\n"
            "  -x\tone letter\n"
            "  -zeta string\n"
            "    \tempty default\n");
}

void declareTwice() {
  FlagSet fs("prog");
  int64_t a = 0;
  int64_t b = 0;
  fs.intFlag(&a, "n", 0, "first");
  fs.intFlag(&b, "n", 0, "second");
}

TEST(FlagSetDeathTest, RedeclaringANameAborts) {
  EXPECT_DEATH(declareTwice(), "prog flag redefined: n");
}

}  // namespace
}  // namespace tessivar
