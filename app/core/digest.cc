#include "app/core/digest.h"

#include "protocol/event_table.h"
#include "protocol/rfc3339.h"

#include <nlohmann/json.hpp>

namespace tessivar::app {

namespace {

namespace table = protocol::event_table;
namespace kinds = protocol::event_kind;

// Routine events: the daemon's start, the LAN baseline, explicit LAN
// snapshots and capture starts.
constexpr std::string_view kRoutineKinds[] = {kinds::kLANBaseline, kinds::kCompanionStarted,
                                              kinds::kLANSnapshot, kinds::kCaptureStart};

// The columns the digest shows, in the order of the query.
constexpr std::string_view kShownColumns[] = {table::kCreatedAt, table::kKind, table::kSeverity,
                                              table::kSummary};

}  // namespace

const std::string& digestQuery() {
  static const std::string query = [] {
    auto list = [](const auto& items, bool quoted) {
      std::string s;
      for (std::string_view item : items) {
        if (!s.empty()) s += ", ";
        s += quoted ? "'" + std::string(item) + "'" : std::string(item);
      }
      return s;
    };
    return "SELECT " + list(kShownColumns, false) + "\nFROM " + std::string(table::kName) +
           "\nWHERE " + std::string(table::kKind) + " NOT IN (" + list(kRoutineKinds, true) +
           ")\nORDER BY " + std::string(table::kCursor) + " DESC\nLIMIT 8;";
  }();
  return query;
}

std::optional<std::vector<CompanionDigestSnapshot::Row>> decodeDigestRows(std::string_view output) {
  auto doc = nlohmann::json::parse(output, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
  std::vector<CompanionDigestSnapshot::Row> rows;
  rows.reserve(doc.size());
  for (const auto& item : doc) {
    if (!item.is_object()) return std::nullopt;
    auto field = [&](std::string_view key) -> const std::string* {
      auto it = item.find(std::string(key));
      if (it == item.end() || !it->is_string()) return nullptr;
      return it->get_ptr<const std::string*>();
    };
    const auto* createdAt = field(table::kCreatedAt);
    const auto* kind = field(table::kKind);
    const auto* severity = field(table::kSeverity);
    const auto* summary = field(table::kSummary);
    if (!createdAt || !kind || !severity || !summary) return std::nullopt;
    rows.push_back({*createdAt, *kind, *severity, *summary});
  }
  return rows;
}

CompanionDigestSnapshot digestSnapshot(bool databaseExists,
                                       const std::optional<std::string>& toolOutput) {
  if (!databaseExists) {
    return {"No companion history yet",
            "The daemon writes a baseline first, then records LAN changes and probe results as "
            "they happen.",
            {}};
  }
  std::optional<std::vector<CompanionDigestSnapshot::Row>> rows;
  if (toolOutput) {
    if (toolOutput->find_first_not_of(" \t\r\n") == std::string::npos) {
      rows.emplace();
    } else {
      rows = decodeDigestRows(*toolOutput);
    }
  }
  if (!rows) {
    return {"Could not read companion history",
            "The local event store exists, but the menu app could not summarize it. Open Logs for "
            "details.",
            {}};
  }
  if (rows->empty()) {
    return {
        "All steady", "No stored companion changes yet. Stable networks are quiet by design.", {}};
  }
  const size_t n = rows->size();
  CompanionDigestSnapshot snap;
  snap.title = std::to_string(n) + " recent companion update" + (n == 1 ? "" : "s");
  snap.detail = rows->front().summary;
  snap.rows = std::move(*rows);
  return snap;
}

std::string digestEmptyRowsText() {
  return "No action needed. The companion will add entries here when LAN neighbors or desktop "
         "probes change.";
}

std::string digestFooterText() {
  return "Close and reopen this window to refresh.";
}

std::optional<std::chrono::system_clock::time_point> parseInternetDateTime(std::string_view s) {
  auto parsed = protocol::parseRFC3339(s);
  if (!parsed) return std::nullopt;
  return parsed->timePoint();
}

std::string shortTime(std::string_view text, const TimeFormatter& format) {
  if (auto t = parseInternetDateTime(text)) return format(*t);
  return std::string(text);
}

std::string digestRowMeta(const CompanionDigestSnapshot::Row& row, const TimeFormatter& format) {
  return row.kind + " \u00B7 " + row.severity + " \u00B7 " + shortTime(row.createdAt, format);
}

}  // namespace tessivar::app
