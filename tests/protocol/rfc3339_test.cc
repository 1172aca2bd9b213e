/*
 * Checks how timestamps are written, read, shifted by durations and moved between zones. A moment
 * is held as Unix seconds, nanoseconds and a zone offset, where the offset changes only the clock
 * reading that is written, not the moment. One table of samples serves both formatting and
 * parsing, with literal texts as the reference for each direction. The local time test depends on
 * the time zone, which it sets for itself.
 */
#include "protocol/rfc3339.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_tz.h"

namespace tessivar::protocol {
namespace {

using namespace std::chrono_literals;

constexpr int64_t k20261214 = 1797210676;  // 2026-12-14T01:11:16Z

// The members of t are Unix seconds, nanoseconds from 0 to 999999999, and the offset in seconds
// east of UTC. With offset 7200, the moment 01:11:16Z is written as 03:11:16+02:00.
struct Sample {
  WallTime t;
  const char* nano;   // formatRFC3339Nano
  const char* whole;  // formatRFC3339
};

// Nanoseconds count forward even before 1970: {-1, 500000000} is half a second before the epoch
// and reads 23:59:59.5. Trailing zeros go, leading ones stay, so 120000000 gives .12 and 100 gives
// .0000001. The whole-second form cuts the fraction without rounding; otherwise the last sample
// would reach the year 10000.
const Sample kSamples[] = {
    {{k20261214, 0, 0}, "2026-12-14T01:11:16Z", "2026-12-14T01:11:16Z"},
    {{k20261214, 123456789, 0}, "2026-12-14T01:11:16.123456789Z", "2026-12-14T01:11:16Z"},
    {{k20261214, 120000000, 0}, "2026-12-14T01:11:16.12Z", "2026-12-14T01:11:16Z"},
    {{k20261214, 100, 0}, "2026-12-14T01:11:16.0000001Z", "2026-12-14T01:11:16Z"},
    {{k20261214, 1, 0}, "2026-12-14T01:11:16.000000001Z", "2026-12-14T01:11:16Z"},
    {{k20261214, 500000000, 7200}, "2026-12-14T03:11:16.5+02:00", "2026-12-14T03:11:16+02:00"},
    {{k20261214, 0, -12600}, "2026-12-13T21:41:16-03:30", "2026-12-13T21:41:16-03:30"},
    {{k20261214, 0, 20700}, "2026-12-14T06:56:16+05:45", "2026-12-14T06:56:16+05:45"},
    {{k20261214, 0, 50400}, "2026-12-14T15:11:16+14:00", "2026-12-14T15:11:16+14:00"},
    {{0, 0, 0}, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
    {{0, 0, -3600}, "1969-12-31T23:00:00-01:00", "1969-12-31T23:00:00-01:00"},
    {{-1, 500000000, 0}, "1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59Z"},
    {{1709208000, 0, 0}, "2024-02-29T12:00:00Z", "2024-02-29T12:00:00Z"},
    {{951868799, 0, 0}, "2000-02-29T23:59:59Z", "2000-02-29T23:59:59Z"},
    {{253402300799, 999999999, 0}, "9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59Z"},
};

TEST(RFC3339, FormatsWithTrimmedFractionAndZoneOffset) {
  for (const auto& s : kSamples) {
    EXPECT_EQ(formatRFC3339Nano(s.t), s.nano);
    EXPECT_EQ(formatRFC3339(s.t), s.whole);
  }
}

TEST(RFC3339, ParsesWhatItFormats) {
  for (const auto& s : kSamples) {
    auto r = parseRFC3339(s.nano);
    ASSERT_TRUE(r.ok()) << s.nano << ": " << r.error().message;
    EXPECT_EQ(*r, s.t) << s.nano;
    // Checked apart from the line above, so that the test does not rest on whether equality takes
    // the offset into account.
    EXPECT_EQ(r->offsetSeconds, s.t.offsetSeconds) << s.nano;
    auto w = parseRFC3339(s.whole);
    ASSERT_TRUE(w.ok()) << s.whole;
    // The short text has lost its fraction, so only the seconds can match the sample and the
    // nanoseconds must be 0.
    EXPECT_EQ(w->unixSeconds, s.t.unixSeconds) << s.whole;
    EXPECT_EQ(w->nanos, 0) << s.whole;
  }
}

TEST(RFC3339, ParsesOtherSpellingsOfTheSameMoment) {
  struct Case {
    const char* text;
    WallTime want;
  };
  // The offset is subtracted to reach UTC: 01:10:16 on the 15th less 23:59 is 01:11:16 on the
  // 14th, and 23:59 is 86340 seconds. In ".050" the leading zero counts, giving 50000000 ns. An
  // offset of -00:00 is read as plain zero.
  const Case cases[] = {
      {"2026-12-14T01:11:16.000000000Z", {k20261214, 0, 0}},
      {"2026-12-14T01:11:16.5Z", {k20261214, 500000000, 0}},
      {"2026-12-14T01:11:16.050Z", {k20261214, 50000000, 0}},
      {"2026-12-14T01:11:16+00:00", {k20261214, 0, 0}},
      {"2026-12-14T01:11:16-00:00", {k20261214, 0, 0}},
      {"2026-12-15T01:10:16+23:59", {k20261214, 0, 86340}},
      {"2026-12-13T01:12:16-23:59", {k20261214, 0, -86340}},
      {"2000-02-29T00:00:00Z", {951782400, 0, 0}},
      {"0000-01-01T00:00:00Z", {-62167219200, 0, 0}},
  };
  for (const auto& c : cases) {
    auto r = parseRFC3339(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message;
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

// Most days here fail on the length of their month: April has 30 days, and 1900 is no leap year
// because it divides by 100 but not by 400, unlike 2000, which is accepted above. Second 60 is
// refused, so a leap second cannot be read.
TEST(RFC3339, RefusesMalformedText) {
  for (const char* bad : {
           "",
           "2026-12-14",
           "2026-12-14T01:11:16",
           "2026-12-14 01:11:16Z",
           "2026-12-14t01:11:16Z",
           "2026-12-14T01:11:16z",
           "2026-12-14T01:11:16Zjunk",
           "2026-12-14T01:11:16Z ",
           " 2026-12-14T01:11:16Z",
           "2026-12-14T01:11:16+02:00 ",
           "2026-12-14T01:11:16.Z",
           "2026-12-14T01:11:16.-5Z",
           "2026-12-14T01:11:16,5Z",
           "2026-12-14T01:11:16+0200",
           "2026-12-14T01:11:16+02",
           "2026-12-14T01:11:16+2:00",
           "2026-12-14T01:11:16+24:00",
           "2026-12-14T01:11:16+02:60",
           "2026-1-14T01:11:16Z",
           "+026-12-14T01:11:16Z",
           "20261-12-14T01:11:16Z",
           "2026-00-14T01:11:16Z",
           "2026-13-14T01:11:16Z",
           "2026-12-00T01:11:16Z",
           "2026-12-32T01:11:16Z",
           "2026-04-31T01:11:16Z",
           "2026-02-29T01:11:16Z",
           "1900-02-29T01:11:16Z",
           "2026-12-14T24:00:00Z",
           "2026-12-14T23:60:00Z",
           "2026-12-14T23:59:60Z",
           "2026-12-14T01:11:1xZ",
       }) {
    EXPECT_FALSE(parseRFC3339(bad).ok()) << bad;
  }
}

TEST(RFC3339, AddsDurationsAcrossSecondBoundaries) {
  struct Case {
    WallTime t;
    std::chrono::nanoseconds d;
    WallTime want;
  };
  // The result must again have nanoseconds from 0 to 999999999, borrowing a second where needed.
  // 10.5 s less 600 ms is 9.9 s, held as {9, 900000000}; zero less 1.5 s is {-2, 500000000}, not
  // {-1, -500000000}. The offset is carried over unchanged.
  const Case cases[] = {
      {{10, 500000000, 3600}, 600ms, {11, 100000000, 3600}},
      {{10, 500000000, 0}, -600ms, {9, 900000000, 0}},
      {{10, 0, 0}, -1ns, {9, 999999999, 0}},
      {{10, 999999999, 0}, 1ns, {11, 0, 0}},
      {{10, 0, 0}, -10min, {-590, 0, 0}},
      {{0, 0, 0}, -1500ms, {-2, 500000000, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(addDuration(c.t, c.d), c.want) << formatRFC3339Nano(c.want);
  }
  // -1000 ms plus 500 ms. The outer parentheses are needed because the preprocessor would split
  // the macro's arguments at the commas inside the braces.
  EXPECT_EQ((WallTime{-1, 500000000, 0}.unixMillis()), -500);
}

using test::ScopedTZ;

TEST(RFC3339, LocalTimeCarriesTheOffsetOfItsMoment) {
  // Set before the first conversion, so that the offsets follow this rule and not the machine's
  // zone: five hours behind UTC, four from March to November.
  ScopedTZ tz("EST5EDT,M3.2.0,M11.1.0");            // a POSIX rule: no zone database needed
  const WallTime summer{1782907200, 250000000, 0};  // 2026-07-01T12:00:00.25Z
  const WallTime winter{1768478400, 0, 0};          // 2026-01-15T12:00:00Z
  EXPECT_EQ(formatRFC3339Nano(inLocal(summer)), "2026-07-01T08:00:00.25-04:00");
  EXPECT_EQ(formatRFC3339Nano(inLocal(winter)), "2026-01-15T07:00:00-05:00");
  EXPECT_EQ(formatRFC3339(localTime(winter.timePoint())), "2026-01-15T07:00:00-05:00");
  // Going to local time and back must change neither the moment nor its fraction.
  EXPECT_EQ(formatRFC3339Nano(inUTC(inLocal(summer))), "2026-07-01T12:00:00.25Z");
  EXPECT_EQ(utcTime(summer.timePoint()), summer);
}

}  // namespace
}  // namespace tessivar::protocol
