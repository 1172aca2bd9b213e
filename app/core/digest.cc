#include "app/core/digest.h"

#include <nlohmann/json.hpp>

namespace tessivar::app {

const std::string_view kDigestQuery =
    "SELECT created_at, kind, severity, summary\n"
    "FROM companion_events\n"
    "WHERE kind NOT IN ('lan.baseline', 'companion.started', 'lan.snapshot', 'capture.start')\n"
    "ORDER BY cursor DESC\n"
    "LIMIT 8;";

std::optional<std::vector<CompanionDigestSnapshot::Row>> decodeDigestRows(std::string_view output) {
  auto doc = nlohmann::json::parse(output, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
  std::vector<CompanionDigestSnapshot::Row> rows;
  rows.reserve(doc.size());
  for (const auto& item : doc) {
    if (!item.is_object()) return std::nullopt;
    auto field = [&](const char* key) -> const std::string* {
      auto it = item.find(key);
      if (it == item.end() || !it->is_string()) return nullptr;
      return it->get_ptr<const std::string*>();
    };
    const auto* createdAt = field("created_at");
    const auto* kind = field("kind");
    const auto* severity = field("severity");
    const auto* summary = field("summary");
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

namespace {

// Reads exactly `width` digits at `pos`.
bool digits(std::string_view s, size_t& pos, size_t width, int& out) {
  if (pos + width > s.size()) return false;
  out = 0;
  for (size_t i = 0; i < width; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += width;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long daysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parseInternetDateTime(std::string_view s) {
  size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!digits(s, pos, 4, year) || !expect(s, pos, '-') || !digits(s, pos, 2, month) ||
      !expect(s, pos, '-') || !digits(s, pos, 2, day) || !expect(s, pos, 'T') ||
      !digits(s, pos, 2, hour) || !expect(s, pos, ':') || !digits(s, pos, 2, minute) ||
      !expect(s, pos, ':') || !digits(s, pos, 2, second)) {
    return std::nullopt;
  }
  static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 ||
      day > monthDays[month - 1] + (month == 2 && leap(year) ? 1 : 0) || hour > 23 || minute > 59 ||
      second > 60) {
    return std::nullopt;
  }
  long long nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    long long scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (scale > 0) nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  long long offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om) || oh > 23 ||
        om > 59) {
      return std::nullopt;
    }
    offset = sign * (oh * 3600LL + om * 60LL);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  const long long seconds =
      daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400LL +
      hour * 3600LL + minute * 60LL + second - offset;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

std::string shortTime(std::string_view text, const TimeFormatter& format) {
  if (auto t = parseInternetDateTime(text)) return format(*t);
  return std::string(text);
}

std::string digestRowMeta(const CompanionDigestSnapshot::Row& row, const TimeFormatter& format) {
  return row.kind + " \u00B7 " + row.severity + " \u00B7 " + shortTime(row.createdAt, format);
}

}  // namespace tessivar::app
