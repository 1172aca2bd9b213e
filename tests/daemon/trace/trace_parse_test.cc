#include "daemon/trace/trace_parse.h"

#include <random>

#include <gtest/gtest.h>

namespace tessivar {
namespace {

TraceHop hop(int64_t ttl, std::string addr = {}, double rtt = 0) {
  TraceHop h;
  h.ttl = ttl;
  h.responded = !addr.empty();
  h.addr = std::move(addr);
  h.rttMillis = rtt;
  return h;
}

std::string render(const TraceHop& h) {
  return protocol::renderJSON(h.toJSON()).value();
}

TEST(TraceParse, ReadsDebianTracerouteOutput) {
  // Captured from Debian's traceroute -n across a namespace router.
  struct Case {
    std::string line;
    std::optional<TraceHop> want;
  } cases[] = {
      {"traceroute to 10.231.1.2 (10.231.1.2), 5 hops max, 60 byte packets", std::nullopt},
      {" 1  10.231.0.2  0.272 ms  0.005 ms", hop(1, "10.231.0.2", 0.005)},
      {" 2  10.231.1.2  0.044 ms  0.004 ms", hop(2, "10.231.1.2", 0.004)},
      {"traceroute to fd98::2 (fd98::2), 5 hops max, 80 byte packets", std::nullopt},
      {" 1  fd99::2  0.125 ms  0.005 ms", hop(1, "fd99::2", 0.005)},
      {" 2  * *", hop(2)},
      {" 3  * * *", hop(3)},
      {" 1  10.231.0.2  0.072 ms !H  0.003 ms !H", hop(1, "10.231.0.2", 0.003)},
      {"12  192.168.1.1  11.5 ms  9.25 ms  10.0 ms", hop(12, "192.168.1.1", 9.25)},
      // A timeout first, then an answer: the address and the smaller time.
      {" 4  * 10.0.0.1  1.500 ms  0.900 ms", hop(4, "10.0.0.1", 0.9)},
      // Different responders for one hop: the first address, the smallest time overall.
      {" 5  10.0.0.1  1.0 ms 10.0.0.9  0.5 ms  2.0 ms", hop(5, "10.0.0.1", 0.5)},
      // A continuation line of further responders yields nothing.
      {"    10.0.0.9  0.5 ms", std::nullopt},
      {" 6  2001:db8::1  3.210 ms", hop(6, "2001:db8::1", 3.21)},
      {"\t7\t10.1.2.3\t1.000ms", hop(7, "10.1.2.3", 1.0)},
      // A zero time is no time.
      {" 8  10.0.0.8  0.000 ms", hop(8, "10.0.0.8", 0)},
      // Times without a fraction do not count.
      {" 9  10.0.0.9  3 ms", hop(9, "10.0.0.9", 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseTracerouteLine(c.line), c.want) << c.line;
  }
}

TEST(TraceParse, FollowsTheLineRulesAtTheirEdges) {
  struct Case {
    std::string line;
    std::optional<TraceHop> want;
  } cases[] = {
      {"", std::nullopt},
      {"7", std::nullopt},    // no blank after the number
      {"  7", std::nullopt},  // the same with leading blanks
      {"7 ", hop(7)},         // nothing after the number
      {"13   \t  ", hop(13)},
      {"x 1  10.0.0.1  1.0 ms", std::nullopt},
      {"-1  10.0.0.1  1.0 ms", std::nullopt},
      {"99999999999999999999  10.0.0.1  1.0 ms", std::nullopt},  // does not fit an integer
      {"9223372036854775807  *", hop(9223372036854775807LL)},
      {"007  10.0.0.7", hop(7, "10.0.0.7")},
      // Starts with "*" but holds an address character: not an all-timeout line.
      {" 3  *  !H", hop(3)},
      {" 3  * a", hop(3, "a")},
      {" 3  * :", hop(3)},  // ":" is not one of those characters
      {" 3  * :.", hop(3, ":")},
      // The dotted quad wins over the hex alternative at the same position.
      {" 2  10.0.0.1.5  1.0 ms", hop(2, "10.0.0.1", 1.0)},
      // Three parts are no dotted quad: the hex alternative takes the first run.
      {" 2  1.2.3  4.5 ms", hop(2, "1", 4.5)},
      {" 2  !N  5.0 ms", hop(2, "5", 5.0)},
      {" 2  10.0.0.1  1.0 ms\r", hop(2, "10.0.0.1", 1.0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseTracerouteLine(c.line), c.want) << c.line;
  }
}

TEST(TraceParse, GarbageNeverCrashesAndKeepsTheHopInvariants) {
  std::mt19937 rng(20240601);
  const std::string alphabet = "0123456789 \t*.:msabfABF!HNx\xff\xc3\x28\r\v";
  int hops = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string line;
    size_t n = rng() % 40;
    for (size_t k = 0; k < n; ++k) {
      line.push_back(rng() % 8 == 0 ? static_cast<char>(rng() % 256)
                                    : alphabet[rng() % alphabet.size()]);
    }
    auto h = parseTracerouteLine(line);
    size_t first = line.find_first_not_of(" \t\f\r\n");
    bool startsWithDigit = first != std::string::npos && line[first] >= '0' && line[first] <= '9';
    if (!startsWithDigit) {
      EXPECT_FALSE(h.has_value()) << line;
      continue;
    }
    if (!h) continue;
    ++hops;
    EXPECT_EQ(h->responded, !h->addr.empty()) << line;
    EXPECT_GE(h->rttMillis, 0) << line;
    EXPECT_EQ(h->addr.find_first_not_of("0123456789abcdefABCDEF:."), std::string::npos) << line;
    EXPECT_TRUE(protocol::renderJSON(h->toJSON()).ok());
  }
  EXPECT_GT(hops, 100);  // the generator does reach the hop rules
}

TEST(TraceParse, NonUtf8BytesStillCountAsText) {
  EXPECT_EQ(parseTracerouteLine(std::string(" 3  \xff\xfe 10.0.0.3  2.5 ms")),
            hop(3, "10.0.0.3", 2.5));
  EXPECT_EQ(parseTracerouteLine(std::string(" 3  10.0.0.3\0 2.5 ms", 20)), hop(3, "10.0.0.3", 2.5));
}

TEST(TraceParse, HopJsonOmitsEmptyAddressAndZeroTime) {
  EXPECT_EQ(render(hop(2)), R"({"ttl":2,"responded":false})");
  EXPECT_EQ(render(hop(1, "10.0.0.1", 0.5)),
            R"({"ttl":1,"addr":"10.0.0.1","rttMillis":0.5,"responded":true})");
  EXPECT_EQ(render(hop(3, "fd00::1", 12)),
            R"({"ttl":3,"addr":"fd00::1","rttMillis":12,"responded":true})");
}

}  // namespace
}  // namespace tessivar
