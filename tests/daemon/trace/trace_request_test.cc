#include <gtest/gtest.h>

#include "base/ip_text.h"
#include "daemon/trace/trace.h"

namespace tessivar {
namespace {

using namespace std::chrono_literals;

TEST(TraceRequest, DecodesLikeTheOtherRecords) {
  struct Case {
    std::string raw;
    TraceUDPRequest want;
  } cases[] = {
      {"null", {}},
      {"{}", {}},
      {R"({"target":"10.0.0.1","maxHops":5,"probesPerHop":3,"perHopTimeoutMillis":1500})",
       {"10.0.0.1", 5, 3, 1500}},
      {R"({"TARGET":"fd00::1","MaxHops":4,"probesperhop":1,"extra":[1,{"x":2}]})",
       {"fd00::1", 4, 1, 0}},
      {R"({"target":null,"maxHops":null})", {}},
      {R"( {"maxHops":-7} )", {"", -7, 0, 0}},
      // Beyond 32 bits: held at the edge, which every bound then treats as out of range.
      {R"({"perHopTimeoutMillis":99999999999})", {"", 0, 0, 2147483647}},
  };
  for (const auto& c : cases) {
    auto r = decodeTraceUDPRequest(c.raw);
    ASSERT_TRUE(r.ok()) << c.raw << ": " << r.error().message;
    EXPECT_EQ(r->target, c.want.target) << c.raw;
    EXPECT_EQ(r->maxHops, c.want.maxHops) << c.raw;
    EXPECT_EQ(r->probesPerHop, c.want.probesPerHop) << c.raw;
    EXPECT_EQ(r->perHopTimeoutMillis, c.want.perHopTimeoutMillis) << c.raw;
  }
}

TEST(TraceRequest, RefusesMissingOrMistypedParameters) {
  for (std::string raw : {"", " ", "{", "[]", "\"10.0.0.1\"", "5", R"({"target":5})",
                          R"({"maxHops":"5"})", R"({"maxHops":1.5})", R"({"probesPerHop":true})",
                          R"({"perHopTimeoutMillis":[1]})", R"({"target":"a"} x)"}) {
    auto r = decodeTraceUDPRequest(raw);
    ASSERT_FALSE(r.ok()) << raw;
    EXPECT_EQ(r.error().message, "bad trace params") << raw;
  }
}

TEST(TraceRequest, ClampsHopsWaitAndProbesAndBoundsTheBudget) {
  struct Case {
    int maxHops, probes, waitMillis;
    int hops, wait, probesOut;
    std::chrono::seconds budget;
  } cases[] = {
      {0, 0, 0, 18, 2, 2, 77s},  // nothing given
      {31, 0, 0, 18, 2, 2, 77s},
      {30, 0, 0, 30, 2, 2, 90s},
      {1, 0, 0, 1, 2, 2, 9s},
      {-1, 0, 0, 18, 2, 2, 77s},
      {0, 6, 0, 18, 2, 2, 77s},
      {0, 5, 0, 18, 2, 5, 90s},
      {0, 1, 0, 18, 2, 1, 41s},
      {0, -3, 0, 18, 2, 2, 77s},
      {0, 0, 500, 18, 1, 2, 41s},
      {0, 0, 1, 18, 1, 2, 41s},
      {0, 0, 999, 18, 1, 2, 41s},
      {0, 0, 1000, 18, 1, 2, 41s},
      {0, 0, 1999, 18, 1, 2, 41s},
      {0, 0, 5999, 18, 5, 2, 90s},
      {0, 0, 6000, 18, 2, 2, 77s},  // above five seconds falls back to 2, not 5
      {0, 0, -500, 18, 2, 2, 77s},
      {30, 5, 5000, 30, 5, 5, 90s},  // 755 seconds capped
      {1, 1, 1000, 1, 1, 1, 6s},
      {3, 4, 3000, 3, 3, 4, 41s},
      {2147483647, 2147483647, 2147483647, 18, 2, 2, 77s},
  };
  for (const auto& c : cases) {
    TraceUDPRequest req{"10.0.0.1", c.maxHops, c.probes, c.waitMillis};
    auto l = traceLimitsFor(req);
    std::string label = std::to_string(c.maxHops) + "/" + std::to_string(c.probes) + "/" +
                        std::to_string(c.waitMillis);
    EXPECT_EQ(l.hops, c.hops) << label;
    EXPECT_EQ(l.waitSeconds, c.wait) << label;
    EXPECT_EQ(l.probes, c.probesOut) << label;
    EXPECT_EQ(l.budget, c.budget) << label;
  }
}

TEST(TraceRequest, ArgumentsAreExactlyTheNumericBoundedForm) {
  EXPECT_EQ(tracerouteArguments(traceLimitsFor({"10.0.0.1"}), "10.0.0.1"),
            (std::vector<std::string>{"-n", "-q", "2", "-w", "2", "-m", "18", "10.0.0.1"}));
  EXPECT_EQ(tracerouteArguments(traceLimitsFor({"", 30, 5, 4321}), "fd00::1"),
            (std::vector<std::string>{"-n", "-q", "5", "-w", "4", "-m", "30", "fd00::1"}));
}

TEST(TraceRequest, TargetsAreLiteralsWrittenCanonically) {
  struct Case {
    std::string in;
    std::optional<std::string> canonical;
  } cases[] = {
      {"10.0.0.1", "10.0.0.1"},
      {"::ffff:10.0.0.1", "10.0.0.1"},
      {"::FFFF:0a00:0001", "10.0.0.1"},
      {"FD00:0:0:0:0:0:0:1", "fd00::1"},
      {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"1:0:1:0:1:0:1:0", "1:0:1:0:1:0:1:0"},
      {"::", "::"},
      {"::1", "::1"},
      {"::102:304", "::102:304"},
      {"::1.2.3.4", "::102:304"},
      {"fe80::", "fe80::"},
      {"fe80::1%eth0", std::nullopt},
      {"010.0.0.1", std::nullopt},
      {" 10.0.0.1", std::nullopt},
      {"10.0.0.1 ", std::nullopt},
      {"10.0.0", std::nullopt},
      {"localhost", std::nullopt},
      {"example.com", std::nullopt},
      {"", std::nullopt},
      {"[::1]", std::nullopt},
  };
  for (const auto& c : cases) {
    auto a = parseIPLiteral(c.in);
    ASSERT_EQ(a.has_value(), c.canonical.has_value()) << c.in;
    if (a) {
      EXPECT_EQ(canonicalIPText(*a), *c.canonical) << c.in;
    }
  }
}

TEST(TraceResult, JsonKeepsOrderListsHopsAndOmitsEmptyFields) {
  TraceUDPResult r;
  r.target = "10.0.0.1";
  r.durationMillis = 12;
  EXPECT_EQ(protocol::renderJSON(r.toJSON()).value(),
            R"({"target":"10.0.0.1","hops":[],"durationMillis":12})");
  TraceHop h1;
  h1.ttl = 1;
  h1.addr = "10.0.0.2";
  h1.rttMillis = 0.25;
  h1.responded = true;
  TraceHop h2;
  h2.ttl = 2;
  r.hops = {h1, h2};
  r.truncated = true;
  r.note = "traceroute exceeded wall-clock budget";
  EXPECT_EQ(protocol::renderJSON(r.toJSON()).value(),
            R"({"target":"10.0.0.1","hops":[{"ttl":1,"addr":"10.0.0.2","rttMillis":0.25,)"
            R"("responded":true},{"ttl":2,"responded":false}],"durationMillis":12,)"
            R"("truncated":true,"note":"traceroute exceeded wall-clock budget"})");
}

}  // namespace
}  // namespace tessivar
