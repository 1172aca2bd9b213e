// The companion digest without the window: the query the command-line SQLite
// tool runs, decoding of its JSON output (all four keys, text values, or the
// whole output fails), the headline and detail for each outcome, and the
// short local time of a stored timestamp (parsed by protocol/rfc3339.h, the
// form the daemon writes).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessivar::app {

struct CompanionDigestSnapshot {
  struct Row {
    std::string createdAt;
    std::string kind;
    std::string severity;
    std::string summary;
    friend bool operator==(const Row&, const Row&) = default;
  };
  std::string title;
  std::string detail;
  std::vector<Row> rows;
};

// The eight newest events that are not routine, newest first: one argument
// of five lines, written with the event table's names
// (protocol/event_table.h):
//   SELECT created_at, kind, severity, summary
//   FROM companion_events
//   WHERE kind NOT IN ('lan.baseline', 'companion.started', 'lan.snapshot', 'capture.start')
//   ORDER BY cursor DESC
//   LIMIT 8;
const std::string& digestQuery();

// Rows from the tool's output; none unless it is one JSON array of objects
// each holding the four columns ("created_at", "kind", "severity",
// "summary") as strings.
std::optional<std::vector<CompanionDigestSnapshot::Row>> decodeDigestRows(std::string_view output);

// The snapshot for a database that does or does not exist and the tool's
// output (none when it could not run or exited non-zero). The tool prints
// nothing at all for a result without rows, so output that is empty or only
// white space counts as an empty array.
CompanionDigestSnapshot digestSnapshot(bool databaseExists,
                                       const std::optional<std::string>& toolOutput);

// The line under the headline when there are no rows.
std::string digestEmptyRowsText();
std::string digestFooterText();

// An internet date-time (RFC 3339: "YYYY-MM-DDTHH:MM:SS", optional fraction,
// "Z" or "+HH:MM"/"-HH:MM"); none when the text is in neither form.
std::optional<std::chrono::system_clock::time_point> parseInternetDateTime(std::string_view text);

using TimeFormatter = std::function<std::string(std::chrono::system_clock::time_point)>;

// The stored time as a short local time of day; the text unchanged when it
// does not parse.
std::string shortTime(std::string_view text, const TimeFormatter& format);

// "kind · severity · shortTime(createdAt)".
std::string digestRowMeta(const CompanionDigestSnapshot::Row& row, const TimeFormatter& format);

}  // namespace tessivar::app
