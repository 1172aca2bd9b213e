#include "base/duration_text.h"

#include <gtest/gtest.h>

namespace tessivar {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(DurationText, FormatsLikeTheReferenceText) {
  struct Case {
    nanoseconds d;
    const char* want;
  };
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1\u00b5s"},
      {1100ns, "1.1\u00b5s"},
      {2200us, "2.2ms"},
      {100ms, "100ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {3300ms, "3.3s"},
      {4min + 5s, "4m5s"},
      {4min + 5001ms, "4m5.001s"},
      {5min, "5m0s"},
      {1h, "1h0m0s"},
      {90min, "1h30m0s"},
      {5h + 6min + 7001ms, "5h6m7.001s"},
      {8min + 1ns, "8m0.000000001s"},
      {-1ns, "-1ns"},
      {-1500us, "-1.5ms"},
      {-90s, "-1m30s"},
      {nanoseconds(INT64_MAX), "2562047h47m16.854775807s"},
      {nanoseconds(INT64_MIN), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatGoDuration(c.d), c.want) << c.d.count();
}

TEST(DurationText, ParsesNumbersFractionsUnitsAndSigns) {
  struct Case {
    const char* text;
    nanoseconds want;
  };
  const Case cases[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"+0", 0ns},
      {"0s", 0ns},
      {"5s", 5s},
      {"+5s", 5s},
      {"-5s", -5s},
      {"1478s", 1478s},
      {"5.0s", 5s},
      {"5.6s", 5600ms},
      {"5.s", 5s},
      {".5s", 500ms},
      {"1.004s", 1004ms},
      {"100.00100s", 100001ms},
      {"10ns", 10ns},
      {"11us", 11us},
      {"12\u00b5s", 12us},  // micro sign
      {"12\u03bcs", 12us},  // Greek mu
      {"13ms", 13ms},
      {"15m", 15min},
      {"16h", 16h},
      {"1m30s", 90s},
      {"10.5s4m", 4min + 10500ms},
      {"-2m3.4s", -(2min + 3400ms)},
      {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {"1.5h", 90min},
      {"0.3333333333333333333h", 20min},
      {"0.830103483285477580700h", 49min + 48s + 372539827ns},
      {"9007199254740993ns", nanoseconds(9007199254740993)},
      {"9223372036854775807ns", nanoseconds(INT64_MAX)},
      {"9223372036854775.807us", nanoseconds(INT64_MAX)},
      {"9223372036854ms775us807ns", nanoseconds(INT64_MAX)},
      {"-9223372036854775808ns", nanoseconds(INT64_MIN)},
      {"-9223372036854775.808us", nanoseconds(INT64_MIN)},
      {"-2562047h47m16.854775808s", nanoseconds(INT64_MIN)},
  };
  for (const auto& c : cases) {
    auto r = parseGoDuration(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message;
    EXPECT_EQ(r->count(), c.want.count()) << c.text;
  }
}

TEST(DurationText, RefusesMalformedAndOverflowingText) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "time: invalid duration \"\""},
      {"-", "time: invalid duration \"-\""},
      {"+", "time: invalid duration \"+\""},
      {"3", "time: missing unit in duration \"3\""},
      {"1m3", "time: missing unit in duration \"1m3\""},
      {"s", "time: invalid duration \"s\""},
      {".", "time: invalid duration \".\""},
      {"-.", "time: invalid duration \"-.\""},
      {".s", "time: invalid duration \".s\""},
      {"+.s", "time: invalid duration \"+.s\""},
      {"--5s", "time: invalid duration \"--5s\""},
      {" 5s", "time: invalid duration \" 5s\""},
      {"1d", "time: unknown unit \"d\" in duration \"1d\""},
      {"1 s", "time: unknown unit \" s\" in duration \"1 s\""},
      {"1S", "time: unknown unit \"S\" in duration \"1S\""},
      {"1sec", "time: unknown unit \"sec\" in duration \"1sec\""},
      {"\xff"
       "5s",
       "time: invalid duration \"\\xff5s\""},
      {"5\xc2\xb5", "time: unknown unit \"\\xc2\\xb5\" in duration \"5\\xc2\\xb5\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"9223372036854775.808us", "time: invalid duration \"9223372036854775.808us\""},
      {"9223372036854ms775us808ns", "time: invalid duration \"9223372036854ms775us808ns\""},
      {"-9223372036854775809ns", "time: invalid duration \"-9223372036854775809ns\""},
      {"3000000h", "time: invalid duration \"3000000h\""},
      {"99999999999999999999ns", "time: invalid duration \"99999999999999999999ns\""},
      // Two terms of 2^63 each: their sum must not wrap around to zero.
      {"9223372036854775808ns9223372036854775808ns",
       "time: invalid duration \"9223372036854775808ns9223372036854775808ns\""},
  };
  for (const auto& c : cases) {
    auto r = parseGoDuration(c.text);
    ASSERT_FALSE(r.ok()) << c.text << " gave " << r->count();
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(DurationText, FormattedTextParsesBack) {
  for (nanoseconds d : std::initializer_list<nanoseconds>{
           0ns, 1ns, 1us, 1234567ns, 59s, 61s, 5min, 1h + 1ns, -7h - 3us, nanoseconds(INT64_MAX),
           nanoseconds(INT64_MIN)}) {
    auto r = parseGoDuration(formatGoDuration(d));
    ASSERT_TRUE(r.ok()) << formatGoDuration(d);
    EXPECT_EQ(r->count(), d.count()) << formatGoDuration(d);
  }
}

}  // namespace
}  // namespace tessivar
