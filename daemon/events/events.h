// The daemon's event history in `events.sqlite`: an append-only table that
// phones page through by cursor (each sees the global events and its own)
// and that the menu-bar app reads with the sqlite3 tool, so the table and
// column names are an interface between the two programs.
//
// One writer connection and a few reader connections, each set to WAL with a
// 5000 ms busy timeout: readers never queue behind a write, and a lock held
// by another process (the app's reader) is waited for, at most five seconds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"
#include "daemon/events/event_record.h"
#include "daemon/events/sqlite_pool.h"
#include "protocol/wire_json.h"

namespace tessivar {

// Every event the daemon records itself carries this source.
inline constexpr std::string_view kDaemonEventSource = "tessivard";

// Page sizes of `since`: 1..kMaxEventsPage as asked, anything else the default.
inline constexpr int64_t kDefaultEventsPage = 100;
inline constexpr int64_t kMaxEventsPage = 500;
int64_t normalizeEventsLimit(int64_t limit);

class EventStore {
 public:
  // Opens (creating if missing) the database at `path`, applies the busy
  // timeout and WAL to every connection and runs `migrate`; on a migration
  // failure the database is closed again and that error returned.
  static Result<std::unique_ptr<EventStore>> open(const std::string& path);
  ~EventStore();
  EventStore(const EventStore&) = delete;
  EventStore& operator=(const EventStore&) = delete;

  // Closes every connection (leased ones as they come back); later calls
  // fail with "database is closed". A second close does nothing.
  Status close();
  // Creates the table and its two indexes when missing and adds `peer_id`
  // to a table made before that column existed.
  Status migrate();
  // Applies the defaults (fresh UUID, now in UTC, "info", "companion") and
  // writes the row; a row whose id exists already is skipped without error
  // and the returned copy keeps cursor 0. The token bounds the statement.
  Result<CompanionEvent> insert(const CancelToken& token, const CompanionEvent& event);
  // The events after `cursor` that `peerID` may see (its own and the global
  // ones) in cursor order, at most normalizeEventsLimit(limit) of them;
  // nextCursor is the last one's cursor, or `cursor` when none came.
  Result<EventsSinceResult> since(const CancelToken& token, std::string_view peerID, int64_t cursor,
                                  int64_t limit);

  // Introspection: the writer connection in use (0 or 1), callers waiting
  // for it, and busy_timeout and journal_mode as every idle connection
  // reports them.
  size_t writersBusy() const { return writer_.leased(); }
  size_t writersWaiting() const { return writer_.waiting(); }
  struct ConnectionSettings {
    int64_t busyTimeoutMillis = 0;
    std::string journalMode;
  };
  std::vector<ConnectionSettings> idleConnectionSettings() const;

 private:
  explicit EventStore(std::string path);
  static Result<std::unique_ptr<sqlite::Connection>> openConnection(const std::string& path);

  std::string path_;
  sqlite::Pool writer_;
  sqlite::Pool readers_;
};

inline Result<std::unique_ptr<EventStore>> openEventStore(const std::string& path) {
  return EventStore::open(path);
}

// Records an event as the daemon does (through DaemonState's
// recordEventForPeer): source "tessivard", the given peer (empty for a global
// event), the payload encoded as JSON when there is one (an encoding failure
// drops the payload). A failure is logged as "event store: %v" and never
// reaches the caller.
void recordEventForPeer(EventStore& store, const CancelToken& token, std::string_view peerID,
                        std::string_view kind, std::string_view severity, std::string_view summary,
                        const std::optional<protocol::JSON>& payload = std::nullopt);

}  // namespace tessivar
