// Where the desktop notices come from, without Qt: one read of the daemon's
// history through the command-line SQLite tool (its JSON output mode) that
// gives the "lan.delta" rows after the last one seen, and the cursor the app
// keeps in its own folder so that a restart repeats no notice.
//
// The read is one query that always answers one row at least: the newest
// cursor of the whole history, how many "lan.delta" rows follow the cursor,
// and the newest kNoticeRowsRead of them (oldest first). The app then
// remembers the newest cursor, so a history that was started anew (its
// newest cursor below the one remembered) shows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tessivar::app {

// At most this many "lan.delta" rows are read at once (the newest of them).
inline constexpr int64_t kNoticeRowsRead = 50;

// The query for the rows after `cursor` (one argument for the tool); without
// a cursor (the first run) it reads the newest cursor alone.
std::string noticeQuery(std::optional<int64_t> cursor);

struct NoticeRow {
  int64_t cursor = 0;
  std::string payload;
  bool operator==(const NoticeRow&) const = default;
};

struct NoticeRead {
  int64_t newest = 0;           // the newest cursor of the whole history; 0 when it is empty
  int64_t total = 0;            // "lan.delta" rows after the cursor, read or not
  std::vector<NoticeRow> rows;  // the newest of them, oldest first
  bool operator==(const NoticeRead&) const = default;
};

// The tool's output for noticeQuery; none unless it is a JSON array of rows
// with integer "newest" and "total" and, except in a row without a delta,
// integer "cursor" and text "payload".
std::optional<NoticeRead> decodeNoticeRead(std::string_view output);

// What to do with one read, given the cursor remembered before it (none on
// the first run).
struct NoticeStep {
  std::vector<NoticeRow> rows;  // to tell of
  int64_t unread = 0;           // rows after the cursor that the read left out
  int64_t cursor = 0;           // to remember from now on
  bool readAgain = false;       // the history began anew: read again from `cursor`
};
//  - First run: nothing is told, the newest cursor is remembered.
//  - The newest cursor is below the remembered one (the history was made
//    anew): nothing yet, remember 0 and read again.
//  - Otherwise: tell of the rows read, remember the newest cursor.
NoticeStep planNoticeStep(std::optional<int64_t> remembered, const NoticeRead& read);

// The cursor file: a decimal number and a line feed. None when the file is
// missing or holds anything else (a first run, then).
std::optional<int64_t> readNoticeCursor(const std::filesystem::path& file);
// Replaces the file atomically (mode 0600).
Status writeNoticeCursor(const std::filesystem::path& file, int64_t cursor);

}  // namespace tessivar::app
