// Decoding of the tool's JSON, headlines and shortTime (the query itself:
// digest_query_test.cc).
#include "app/core/digest.h"

#include <gtest/gtest.h>

#include <ctime>

namespace tessivar::app {
namespace {

using Row = CompanionDigestSnapshot::Row;
using namespace std::chrono_literals;

// Decoding gives the whole list or nullopt, not the rows that happened to be readable. Keys are
// matched by name, so their order in an object does not matter, and a key the digest does not use
// ("extra") is ignored.
TEST(Digest, DecodingFailsWholeOnAnyIncompleteRow) {
  const char* good =
      R"({"created_at":"2026-12-15T09:00:00Z","kind":"lan.delta","severity":"info","summary":"A"})";
  struct Case {
    std::string output;
    // nullopt means the text was refused. An empty vector is a good result without rows, and the
    // comparison below keeps the two apart.
    std::optional<std::vector<Row>> want;
  };
  // Empty text is refused here although digestSnapshot reads it as a result without rows, so the
  // snapshot cannot leave that case to the decoder. A bare object and an array cut off before its
  // bracket are refused too, even though the row inside is complete.
  const Case cases[] = {
      {"[]", std::vector<Row>{}},
      {"[\n" + std::string(good) + "\n]\n",
       std::vector<Row>{{"2026-12-15T09:00:00Z", "lan.delta", "info", "A"}}},
      {R"([{"kind":"scan.tcp","summary":"B","severity":"warn","created_at":"x","extra":1},)" +
           std::string(good) + "]",
       std::vector<Row>{{"x", "scan.tcp", "warn", "B"},
                        {"2026-12-15T09:00:00Z", "lan.delta", "info", "A"}}},
      // One row without a key, or with a value that is not text, fails all of it.
      {"[" + std::string(good) + R"(,{"created_at":"x","kind":"k","severity":"info"}])",
       std::nullopt},
      {"[" + std::string(good) + R"(,{"created_at":"x","kind":"k","severity":1,"summary":"s"}])",
       std::nullopt},
      {R"([{"created_at":null,"kind":"k","severity":"info","summary":"s"}])", std::nullopt},
      {"[" + std::string(good) + ",3]", std::nullopt},
      {good, std::nullopt},
      {"", std::nullopt},
      {"Error: file is not a database", std::nullopt},
      {"[" + std::string(good), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(decodeDigestRows(c.output), c.want);
  }
}

// The outcome is settled in order: no database, then output that is missing or unreadable, then no
// rows, then a count with the first row's summary as the detail.
TEST(Digest, HeadlineAndDetailForEachOutcome) {
  const std::string row1 =
      R"({"created_at":"t1","kind":"lan.delta","severity":"info","summary":"Newest change"})";
  const std::string row2 =
      R"({"created_at":"t0","kind":"scan.tcp","severity":"info","summary":"Older scan"})";
  struct Case {
    // False wins over whatever the output holds: the second case passes a good row and still gets
    // the "no history yet" text and 0 rows.
    bool exists;
    // nullopt leads to the "could not read" title, while empty or blank text leads to "All
    // steady".
    std::optional<std::string> output;
    const char* title;
    const char* detail;
    size_t rows;
  };
  const char* couldNot =
      "The local event store exists, but the menu app could not summarize it. Open Logs for "
      "details.";
  const char* steady = "No stored companion changes yet. Stable networks are quiet by design.";
  const Case cases[] = {
      {false, std::nullopt, "No companion history yet",
       "The daemon writes a baseline first, then records LAN changes and probe results as they "
       "happen.",
       0},
      {false, "[" + row1 + "]", "No companion history yet",
       "The daemon writes a baseline first, then records LAN changes and probe results as they "
       "happen.",
       0},
      {true, std::nullopt, "Could not read companion history", couldNot, 0},
      {true, "not json", "Could not read companion history", couldNot, 0},
      {true, "{}", "Could not read companion history", couldNot, 0},
      {true, "[]", "All steady", steady, 0},
      // The tool prints nothing for a result without rows.
      {true, "", "All steady", steady, 0},
      {true, "\n", "All steady", steady, 0},
      {true, "[" + row1 + "]", "1 recent companion update", "Newest change", 1},
      {true, "[" + row1 + "," + row2 + "]", "2 recent companion updates", "Newest change", 2},
  };
  for (const Case& c : cases) {
    // The placeholder keeps a case without output apart from one with empty output in a failure
    // message.
    SCOPED_TRACE(c.output.value_or("<none>"));
    auto snap = digestSnapshot(c.exists, c.output);
    EXPECT_EQ(snap.title, c.title);
    EXPECT_EQ(snap.detail, c.detail);
    EXPECT_EQ(snap.rows.size(), c.rows);
  }
  // One newest row and seven older ones make 8, as many as the query lets through. The snapshot
  // keeps them all in the order given, so the newest stays in front and supplies the detail.
  auto eight = digestSnapshot(true, "[" + row1 + "," + row2 + "," + row2 + "," + row2 + "," + row2 +
                                        "," + row2 + "," + row2 + "," + row2 + "]");
  EXPECT_EQ(eight.title, "8 recent companion updates");
  EXPECT_EQ(eight.rows.front().summary, "Newest change");
  EXPECT_EQ(eight.rows.back().summary, "Older scan");
}

// The moment as UTC "HH:MM:SS.mmm", so tests do not depend on the zone.
std::string utcClock(std::chrono::system_clock::time_point t) {
  // The cast cuts toward zero, so for a moment before 1970 the rest would come out negative. The
  // 1969 case below therefore has whole seconds.
  const auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
  // Digits past the millisecond are cut, not rounded: .5897932 gives 589.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - secs).count();
  std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  // The cast is needed because the type of a duration's count differs between platforms, while
  // %lld takes exactly a long long.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03lld", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long long>(ms));
  return buf;
}

// shortTime gets its formatter as an argument. Text it can parse goes through utcClock as a
// moment, and other text comes back unchanged.
TEST(Digest, ShortTimeParsesBothFormsAndLeavesOtherTextAlone) {
  struct Case {
    const char* text;
    const char* want;  // as utcClock prints it, or the text itself
  };
  // An offset is taken off to reach UTC: 09:26:53.5 at +01:00 is 08:26:53.500, and 23:30 at -02:30
  // is 02:00 on the next day. Dates are checked against the calendar, so 29 February passes in
  // 2024 while 30 February and hour 24 are left as text.
  const Case cases[] = {
      {"2026-03-14T09:26:53.5897932Z", "2026-03-14 09:26:53.589"},
      {"2026-03-14T09:26:53Z", "2026-03-14 09:26:53.000"},
      {"2026-03-14T09:26:53.5+01:00", "2026-03-14 08:26:53.500"},
      {"2026-03-14T23:30:00-02:30", "2026-03-15 02:00:00.000"},
      {"2024-02-29T00:00:00Z", "2024-02-29 00:00:00.000"},
      {"1969-12-31T23:59:59Z", "1969-12-31 23:59:59.000"},
      // Not an internet date-time: shown as stored.
      {"2026-03-14 09:26:53Z", "2026-03-14 09:26:53Z"},
      {"2026-03-14T09:26:53", "2026-03-14T09:26:53"},
      {"2026-03-14T09:26:53.Z", "2026-03-14T09:26:53.Z"},
      {"2026-03-14T09:26:53+0100", "2026-03-14T09:26:53+0100"},
      {"2026-02-30T09:26:53Z", "2026-02-30T09:26:53Z"},
      {"2026-03-14T24:00:00Z", "2026-03-14T24:00:00Z"},
      {"yesterday", "yesterday"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shortTime(c.text, utcClock), c.want);
  }
}

// The line is kind, severity and time, the time going through shortTime's rule for text that does
// not parse.
TEST(Digest, RowMetaJoinsWithMiddleDots) {
  Row row{"2026-03-14T09:26:53Z", "lan.delta", "info", "s"};
  EXPECT_EQ(digestRowMeta(row, [](auto) { return std::string("09:26"); }),
            "lan.delta \u00B7 info \u00B7 09:26");
  row.createdAt = "garbled";
  // This formatter's "never" must not show up: a time that cannot be parsed is put in as stored,
  // without the formatter's text.
  EXPECT_EQ(digestRowMeta(row, [](auto) { return std::string("never"); }),
            "lan.delta \u00B7 info \u00B7 garbled");
}

}  // namespace
}  // namespace tessivar::app
