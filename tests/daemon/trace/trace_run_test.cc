// runTraceUDP against a stand-in traceroute: a shell script that records its
// arguments and prints what the test wants, so budgets, kills and notes are
// deterministic and nothing leaves the machine.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/trace/trace.h"
#include "platform/child_process.h"
#include "tests/support/support.h"

namespace tessivar {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

class FakeTraceroute : public ::testing::Test {
 protected:
  // `body` runs after the arguments are written to args, one per line.
  TracePolicy fake(const std::string& body, bool allowPublic = true) {
    auto script = dir_ / "traceroute";
    test::writeFile(
        script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argsFile() + "'\n" + body + "\n", 0755);
    TracePolicy p;
    p.allowPublicTrace = allowPublic;
    p.program = script;
    return p;
  }
  std::string argsFile() const { return (dir_ / "args").string(); }
  bool ran() const { return std::filesystem::exists(argsFile()); }
  std::vector<std::string> args() const {
    std::vector<std::string> out;
    std::string text = test::readFile(argsFile());
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      out.push_back(text.substr(start, nl - start));
      start = nl + 1;
    }
    return out;
  }

  TempDir dir_;
};

const char* kTwoHops =
    "echo 'traceroute to 10.0.0.9 (10.0.0.9), 18 hops max, 60 byte packets'\n"
    "echo ' 1  10.0.0.1  0.272 ms  0.105 ms'\n"
    "echo '    10.0.0.7  0.3 ms'\n"
    "echo ' 2  * *'\n"
    "echo ' 3  10.0.0.9  1.044 ms  2.004 ms'";

TEST_F(FakeTraceroute, RunsWithTheDefaultArgumentsAndReadsEveryHop) {
  auto r = runTraceUDP(CancelToken(), fake(kTwoHops), {"10.0.0.9"});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(args(), (std::vector<std::string>{"-n", "-q", "2", "-w", "2", "-m", "18", "10.0.0.9"}));
  EXPECT_EQ(protocol::renderJSON(protocol::JSON(r->toJSON()["hops"])).value(),
            R"([{"ttl":1,"addr":"10.0.0.1","rttMillis":0.105,"responded":true},)"
            R"({"ttl":2,"responded":false},)"
            R"({"ttl":3,"addr":"10.0.0.9","rttMillis":1.044,"responded":true}])");
  EXPECT_EQ(r->target, "10.0.0.9");
  EXPECT_FALSE(r->truncated);
  EXPECT_EQ(r->note, "");
  EXPECT_GE(r->durationMillis, 0);
}

TEST_F(FakeTraceroute, PassesClampedNumbersAndTheCanonicalTarget) {
  auto r = runTraceUDP(CancelToken(), fake("true"), {"::FFFF:192.168.1.1", 31, 5, 4500});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(args(),
            (std::vector<std::string>{"-n", "-q", "5", "-w", "4", "-m", "18", "192.168.1.1"}));
  EXPECT_EQ(r->target, "192.168.1.1");
  EXPECT_TRUE(r->hops.empty());
  EXPECT_EQ(protocol::renderJSON(r->toJSON()).value().find(R"("hops":[])") != std::string::npos,
            true);

  r = runTraceUDP(CancelToken(), fake("true"), {"FD00:0:0:0:0:0:0:1", 3, 1, 500});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(args(), (std::vector<std::string>{"-n", "-q", "1", "-w", "1", "-m", "3", "fd00::1"}));
}

TEST_F(FakeTraceroute, ValidationFailsInOrderAndRunsNothing) {
  struct Case {
    std::string target;
    bool allowPublic;
    std::string message;
  } cases[] = {
      {"", true, "target must be an IP address"},
      {"example.com", true, "target must be an IP address"},
      {"example.com", false, "target must be an IP address"},  // the address test comes first
      {"fe80::1%eth0", false, "target must be an IP address"},
      {" 10.0.0.1", true, "target must be an IP address"},
      {std::string("10.0.0.1\0junk", 13), true, "target must be an IP address"},
      {"8.8.8.8", false, "public target refused; start with -allow-public-trace to override"},
      {"203.0.113.5", false, "public target refused; start with -allow-public-trace to override"},
      {"2001:db8::1", false, "public target refused; start with -allow-public-trace to override"},
      {"::ffff:198.51.100.1", false,
       "public target refused; start with -allow-public-trace to override"},
  };
  for (const auto& c : cases) {
    auto r = runTraceUDP(CancelToken(), fake("true", c.allowPublic), {c.target});
    ASSERT_FALSE(r.ok()) << c.target;
    EXPECT_EQ(r.error().message, c.message) << c.target;
    EXPECT_FALSE(ran()) << c.target;
  }
}

TEST_F(FakeTraceroute, LocalTargetsRunWhetherOrNotPublicTracingIsAllowed) {
  for (bool allowPublic : {true, false}) {
    for (std::string target :
         {"127.0.0.1", "192.168.1.1", "10.1.2.3", "::1", "fe80::1", "fd00::5"}) {
      auto r = runTraceUDP(CancelToken(), fake("true", allowPublic), {target});
      EXPECT_TRUE(r.ok()) << target << " allowPublic=" << allowPublic;
    }
  }
  // Public addresses too, by default (the stand-in sends nothing).
  auto r = runTraceUDP(CancelToken(), fake("true", true), {"8.8.8.8"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(args().back(), "8.8.8.8");
}

TEST_F(FakeTraceroute, AFailingProgramKeepsItsHopsAndNamesTheFailure) {
  auto r = runTraceUDP(CancelToken(), fake("echo ' 1  10.0.0.1  0.5 ms'; echo 'boom' >&2; exit 3"),
                       {"10.0.0.9"});
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r->hops.size(), 1u);
  EXPECT_EQ(r->hops[0].addr, "10.0.0.1");
  EXPECT_EQ(r->note, "exit status 3");
  EXPECT_FALSE(r->truncated);
}

TEST_F(FakeTraceroute, StandardErrorIsNotReadAndCannotStallTheRun) {
  // A megabyte on standard error: were it piped and left unread the program
  // would block until the budget killed it.
  auto r =
      runTraceUDP(CancelToken(), fake("head -c 1048576 /dev/zero >&2; echo ' 1  10.0.0.1  0.5 ms'"),
                  {"10.0.0.9", 1, 1, 1000});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_FALSE(r->truncated);
  EXPECT_EQ(r->note, "");
  EXPECT_EQ(r->hops.size(), 1u);
}

TEST_F(FakeTraceroute, TheBudgetKillsTheProgramAndMarksTheResultTruncated) {
  // One hop, one probe, one second: a budget of 6 seconds.
  auto r = runTraceUDP(CancelToken(), fake("echo ' 1  10.0.0.1  0.5 ms'; exec sleep 120"),
                       {"10.0.0.9", 1, 1, 1000});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->truncated);
  EXPECT_EQ(r->note, "traceroute exceeded wall-clock budget");
  ASSERT_EQ(r->hops.size(), 1u);
  EXPECT_EQ(r->hops[0].addr, "10.0.0.1");
  EXPECT_GE(r->durationMillis, 6000);
  EXPECT_LT(r->durationMillis, 60000);
  auto json = protocol::renderJSON(r->toJSON()).value();
  EXPECT_NE(json.find(R"("truncated":true,"note":"traceroute exceeded wall-clock budget"})"),
            std::string::npos)
      << json;
}

TEST_F(FakeTraceroute, CancellingTheCallKillsTheProgramWithoutTruncation) {
  CancelSource call;
  auto marker = (dir_ / "started").string();
  std::thread canceller([&] {
    for (int i = 0; i < 2000 && !std::filesystem::exists(marker); ++i)
      std::this_thread::sleep_for(5ms);
    call.cancel();
  });
  auto r = runTraceUDP(call.token(),
                       fake("echo ' 1  10.0.0.1  0.5 ms'; echo ' 2  * *'; sleep 0.05; touch '" +
                            marker + "'; exec sleep 120"),
                       {"10.0.0.9"});
  canceller.join();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_FALSE(r->truncated);
  EXPECT_EQ(r->note, "signal: killed");
  EXPECT_EQ(r->hops.size(), 2u);
  EXPECT_LT(r->durationMillis, 60000);
}

TEST_F(FakeTraceroute, AnEndedCallRunsNothing) {
  CancelSource call;
  call.cancel();
  auto r = runTraceUDP(call.token(), fake("true"), {"10.0.0.9"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "context canceled");
  EXPECT_FALSE(ran());
}

TEST_F(FakeTraceroute, AProgramThatCannotStartIsAnError) {
  TracePolicy p;
  p.program = dir_ / "missing";
  auto r = runTraceUDP(CancelToken(), p, {"10.0.0.9"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "start " + (dir_ / "missing").string() + ": no such file or directory");
}

TEST(TracerouteBinary, TakesTheFirstFixedPathThenTheSearchPath) {
  TempDir fixed, onPath, empty;
  test::writeFile(fixed / "plain", "", 0644);
  test::writeFile(fixed / "second", "#!/bin/sh\n", 0755);
  test::writeFile(fixed / "third", "#!/bin/sh\n", 0755);
  std::filesystem::create_directory(fixed / "dir");
  test::writeFile(onPath / "traceroute", "#!/bin/sh\n", 0755);

  auto r = findTraceroute(
      {fixed / "missing", fixed / "plain", fixed / "dir", fixed / "second", fixed / "third"},
      onPath.path().string());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, fixed / "second");

  r = findTraceroute({fixed / "missing", fixed / "plain"},
                     empty.path().string() + ":" + onPath.path().string());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, onPath / "traceroute");

  for (std::string searchPath : {std::string(), empty.path().string(), fixed.path().string()}) {
    r = findTraceroute({fixed / "missing", fixed / "plain", fixed / "dir"}, searchPath);
    ASSERT_FALSE(r.ok()) << searchPath;
    EXPECT_EQ(r.error().message, "traceroute binary not found on the companion host");
  }
}

TEST(TracerouteBinary, FindsTheSystemProgramWhereItIsInstalled) {
  // Debian's traceroute is a test dependency of this repository.
  auto r = tracerouteBinary();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(platform::isExecutableFile(*r));
}

}  // namespace
}  // namespace tessivar
