/*
 * Composes the history query, decodes the JSON that answers it, decides which rows to tell of and
 * keeps the cursor in a file. One round goes through readNoticeCursor, noticeQuery,
 * decodeNoticeRead, planNoticeStep and writeNoticeCursor. The query and the plan must be given the
 * same cursor, because `total` is counted from the one in the query. No state lives here between
 * calls.
 */
#include "app/core/notice_history.h"

#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "protocol/event_table.h"

namespace tessivar::app {
namespace {

using nlohmann::json;

// The type test comes before get, which would throw on text or null. A number written as 3.0 is a
// float and gives none.
std::optional<int64_t> integerField(const json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

}  // namespace

std::string noticeQuery(std::optional<int64_t> cursor) {
  namespace table = protocol::event_table;
  const std::string events(table::kName), id(table::kCursor), payload(table::kPayloadJSON);
  // Past every row: the first run counts and reads none.
  const std::string after = std::to_string(cursor.value_or(std::numeric_limits<int64_t>::max()));
  // Shared by the count and the row subquery, so both apply the same condition.
  const std::string deltas = "FROM " + events + " WHERE " + std::string(table::kKind) + " = '" +
                             std::string(protocol::event_kind::kLANDelta) + "' AND " + id + " > " +
                             after;
  std::string q;
  q += "SELECT s.newest, s.total, e." + id + " AS cursor, e." + payload + " AS payload\n";
  q += "FROM (SELECT (SELECT COALESCE(MAX(" + id + "), 0) FROM " + events + ") AS newest,\n";
  q += "             (SELECT COUNT(*) " + deltas + ") AS total) AS s\n";
  // The left join keeps the single totals row when no delta matches; its cursor and payload are
  // then NULL.
  q += "LEFT JOIN (SELECT " + id + ", " + payload + " " + deltas + "\n";
  // Descending order with the limit picks the newest rows, and the outer ORDER BY turns them
  // oldest first. With 60 matches, `total` is 60 and the 50 newest come back.
  q += "           ORDER BY " + id + " DESC LIMIT " + std::to_string(kNoticeRowsRead) +
       ") AS e ON 1\n";
  q += "ORDER BY e." + id + ";";
  return q;
}

std::optional<NoticeRead> decodeNoticeRead(std::string_view output) {
  auto doc = json::parse(output, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_array() || doc.empty()) return std::nullopt;
  NoticeRead read;
  for (const auto& row : doc) {
    if (!row.is_object()) return std::nullopt;
    auto newest = integerField(row, "newest");
    auto total = integerField(row, "total");
    if (!newest || !total) return std::nullopt;
    // Each row repeats both totals, so overwriting them on every pass is harmless.
    read.newest = *newest;
    read.total = *total;
    auto cursor = row.find("cursor");
    auto payload = row.find("payload");
    if (cursor == row.end() || payload == row.end()) return std::nullopt;
    // The one row of a read that found no delta.
    if (cursor->is_null() && payload->is_null()) continue;
    if (!cursor->is_number_integer()) return std::nullopt;
    // A row the daemon wrote without a payload holds "{}", never NULL; a
    // NULL (someone else's row) reads as no payload.
    if (!payload->is_string() && !payload->is_null()) return std::nullopt;
    read.rows.push_back(
        {cursor->get<int64_t>(), payload->is_string() ? payload->get<std::string>() : "{}"});
  }
  return read;
}

NoticeStep planNoticeStep(std::optional<int64_t> remembered, const NoticeRead& read) {
  NoticeStep step;
  if (!remembered) {
    step.cursor = read.newest;
    return step;
  }
  // Remembered 120 and newest 80 gives cursor 0 and readAgain; rows just read are dropped, since
  // they were selected against the old cursor. A second pass with 0 does not land here again
  // unless newest is negative.
  if (read.newest < *remembered) {
    step.cursor = 0;
    step.readAgain = true;
    return step;
  }
  for (const auto& r : read.rows) {
    if (r.cursor > *remembered) step.rows.push_back(r);
  }
  // With total 60 and 50 rows kept, 10 are unread. The floor of 0 covers a total smaller than the
  // row count.
  step.unread = std::max<int64_t>(0, read.total - static_cast<int64_t>(step.rows.size()));
  // The newest cursor of any kind of event, so it advances even when no delta was found.
  step.cursor = read.newest;
  return step;
}

std::optional<int64_t> readNoticeCursor(const std::filesystem::path& file) {
  auto text = readSmallFile(file.string(), 64);
  if (!text.ok()) return std::nullopt;
  std::string_view s = *text;
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed: "12x" stops early and is refused, as are a number too big for
  // 64 bits and a negative one.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || v < 0) return std::nullopt;
  return v;
}

Status writeNoticeCursor(const std::filesystem::path& file, int64_t cursor) {
  return writeFileAtomic(file.string(), std::to_string(cursor) + "\n", 0600);
}

}  // namespace tessivar::app
