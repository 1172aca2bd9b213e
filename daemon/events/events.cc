#include "daemon/events/events.h"

#include <cstdlib>
#include <tuple>
#include <utility>

#include "base/log.h"
#include "protocol/event_table.h"
#include "protocol/uuid.h"

namespace tessivar {
namespace {

constexpr int kBusyTimeoutMillis = 5000;
// Readers beyond the writer; a few RPC handlers and the app's digest read at once.
constexpr size_t kReaderConnections = 4;

namespace table = protocol::event_table;

enum Col {
  kCursor,
  kID,
  kCreatedAt,
  kKind,
  kSeverity,
  kSummary,
  kDetail,
  kPayload,
  kSource,
  kPeer,
  kNetwork,
  kTTL,
  kColumnCount
};
// The columns in table order (the order of Col) with their declarations.
struct Column {
  std::string_view name;
  std::string_view declaration;
};
constexpr Column kColumns[kColumnCount] = {
    {table::kCursor, "INTEGER PRIMARY KEY AUTOINCREMENT"},
    {table::kID, "TEXT NOT NULL UNIQUE"},
    {table::kCreatedAt, "TEXT NOT NULL"},
    {table::kKind, "TEXT NOT NULL"},
    {table::kSeverity, "TEXT NOT NULL"},
    {table::kSummary, "TEXT NOT NULL"},
    {table::kDetail, "TEXT"},
    {table::kPayloadJSON, "TEXT"},
    {table::kSource, "TEXT NOT NULL"},
    {table::kPeerID, "TEXT"},
    {table::kNetworkFingerprint, "TEXT"},
    {table::kTTLSeconds, "INTEGER"},
};

// The statements below spell the table and its columns through
// protocol/event_table.h; each is put together once, on first use.
std::string tableName() {
  return std::string(table::kName);
}

// "a, b, c" of the columns from `first` on.
std::string columnList(Col first) {
  std::string s;
  for (int c = first; c < kColumnCount; ++c) {
    if (c > first) s += ", ";
    s += kColumns[c].name;
  }
  return s;
}

// The index idx_<table>_<name> on one column.
std::string indexSQL(std::string_view name, std::string_view column) {
  return "CREATE INDEX IF NOT EXISTS idx_" + tableName() + "_" + std::string(name) + " ON " +
         tableName() + "(" + std::string(column) + ")";
}

const std::string& schemaSQL() {
  static const std::string sql = [] {
    std::string s = "\nCREATE TABLE IF NOT EXISTS " + tableName() + " (\n";
    for (int c = 0; c < kColumnCount; ++c) {
      s += "  " + std::string(kColumns[c].name) + " " + std::string(kColumns[c].declaration) +
           (c + 1 < kColumnCount ? ",\n" : "\n");
    }
    return s + ");\n" + indexSQL("created", table::kCreatedAt) + ";\n" +
           indexSQL("kind", table::kKind) + ";\n";
  }();
  return sql;
}

const std::string& addPeerColumnSQL() {
  static const std::string sql =
      "ALTER TABLE " + tableName() + " ADD COLUMN " + std::string(table::kPeerID) + " TEXT";
  return sql;
}

// Serves the page query when the caller sees few of the rows: each peer's
// rows and the global ones, in cursor order (the cursor is the row id, which
// every index entry carries). Added in place to existing files, after the
// peer column exists.
const std::string& peerIndexSQL() {
  static const std::string sql = indexSQL("peer", table::kPeerID);
  return sql;
}

constexpr const char* kMemoryMapSQL = "PRAGMA mmap_size = 268435456";

// Every column but the cursor, bound in table order.
const std::string& insertSQL() {
  static const std::string sql = "INSERT OR IGNORE INTO " + tableName() + " (" + columnList(kID) +
                                 ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  return sql;
}

// The rows after the cursor that are global or the caller's, in cursor
// order. Walking the primary key costs as many rows as lie between the
// caller's (250,000 for a page when the caller sees 0.2 % of the history),
// so the page's cursors come from the peer index instead: the first `limit`
// global ones and the first `limit` of the caller, merged; then only the
// chosen rows are read. The work is bounded by twice the page, whatever
// share of the history the caller sees.
const std::string& sinceSQL() {
  static const std::string sql = [] {
    const std::string cursor(table::kCursor), peer(table::kPeerID);
    // The first ?3 cursors after ?1 of the rows that `rows` picks.
    auto firstCursors = [&](const std::string& rows) {
      return "SELECT " + cursor + " FROM (SELECT " + cursor + " FROM " + tableName() + " WHERE " +
             rows + " AND " + cursor + " > ?1 ORDER BY " + cursor + " LIMIT ?3)";
    };
    return "SELECT " + columnList(kCursor) + " FROM " + tableName() + " WHERE " + cursor + " IN (" +
           firstCursors(peer + " IS NULL") + " UNION ALL " + firstCursors(peer + " = ?2") +
           " ORDER BY " + cursor + " LIMIT ?3) ORDER BY " + cursor + " ASC";
  }();
  return sql;
}

Error columnError(int col, int64_t cursor, const char* what) {
  return Error("row " + std::to_string(cursor) + ": column " + std::string(kColumns[col].name) +
               " " + what);
}

// A text column; NULL leaves `out` empty and is refused unless `nullable`.
Status readText(sqlite3_stmt* st, int col, int64_t cursor, bool nullable, std::string& out) {
  if (sqlite3_column_type(st, col) == SQLITE_NULL) {
    if (!nullable) return columnError(col, cursor, "is null");
    out.clear();
    return Status::Ok();
  }
  const auto* p = sqlite3_column_text(st, col);
  if (p == nullptr) return Error(sqlite3_errmsg(sqlite3_db_handle(st)));  // out of memory
  out.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st, col)));
  return Status::Ok();
}

Status readRow(sqlite3_stmt* st, CompanionEvent& ev) {
  ev.cursor = sqlite3_column_int64(st, kCursor);
  const int64_t c = ev.cursor;
  std::string created, payload;
  for (auto [col, nullable, out] :
       {std::tuple{kID, false, &ev.id}, std::tuple{kCreatedAt, false, &created},
        std::tuple{kKind, false, &ev.kind}, std::tuple{kSeverity, false, &ev.severity},
        std::tuple{kSummary, false, &ev.summary}, std::tuple{kDetail, true, &ev.detail},
        std::tuple{kPayload, false, &payload}, std::tuple{kSource, false, &ev.source},
        std::tuple{kPeer, true, &ev.peerID}, std::tuple{kNetwork, true, &ev.networkFingerprint}}) {
    if (auto s = readText(st, col, c, nullable, *out); !s) return s;
  }
  auto t = protocol::parseRFC3339(created);
  ev.createdAt = t ? *t : protocol::nowUTC();
  if (payload != "{}") ev.payload = std::move(payload);
  switch (sqlite3_column_type(st, kTTL)) {
    case SQLITE_NULL:
      ev.ttlSeconds = 0;
      break;
    case SQLITE_INTEGER:
      ev.ttlSeconds = sqlite3_column_int64(st, kTTL);
      break;
    default:
      return columnError(kTTL, c, "is not an integer");
  }
  return Status::Ok();
}

// One text value of a single-row query.
Result<std::string> queryText(sqlite::Connection& conn, std::string_view sql) {
  auto st = conn.statement(sql);
  if (!st) return st.error();
  if (sqlite3_step(st->get()) != SQLITE_ROW) return Error(conn.errorText());
  const auto* p = sqlite3_column_text(st->get(), 0);
  return std::string(p != nullptr ? reinterpret_cast<const char*>(p) : "");
}

}  // namespace

int64_t normalizeEventsLimit(int64_t limit) {
  return limit >= 1 && limit <= kMaxEventsPage ? limit : kDefaultEventsPage;
}

Result<std::unique_ptr<sqlite::Connection>> EventStore::openConnection(const std::string& path) {
  auto conn = sqlite::Connection::open(path);
  if (!conn) return conn.error();
  sqlite3_busy_timeout((*conn)->handle(), kBusyTimeoutMillis);
  auto mode = queryText(**conn, "PRAGMA journal_mode = WAL");
  if (!mode) return mode.error();
  // Pages read through a memory map rather than a read and a copy each: a
  // page of events scattered over the history touches hundreds of pages.
  if (auto st = (*conn)->exec(kMemoryMapSQL); !st) return st.error();
  return conn;
}

EventStore::EventStore(std::string path)
    : path_(std::move(path)),
      writer_([p = path_] { return openConnection(p); }, 1),
      readers_([p = path_] { return openConnection(p); }, kReaderConnections) {}

EventStore::~EventStore() {
  (void)close();
}

Result<std::unique_ptr<EventStore>> EventStore::open(const std::string& path) {
  std::unique_ptr<EventStore> store(new EventStore(path));
  if (auto st = store->migrate(); !st) {
    (void)store->close();
    return st.error();
  }
  return store;
}

Status EventStore::close() {
  Status w = writer_.close();
  Status r = readers_.close();
  return w.ok() ? r : w;
}

Status EventStore::migrate() {
  auto lease = writer_.acquire(CancelToken());
  if (!lease) return lease.error();
  if (auto st = (*lease)->exec(schemaSQL().c_str()); !st) return st;
  if (auto st = (*lease)->exec(addPeerColumnSQL().c_str());
      !st && st.error().message.find("duplicate column name") == std::string::npos) {
    return st;
  }
  return (*lease)->exec(peerIndexSQL().c_str());
}

Result<CompanionEvent> EventStore::insert(const CancelToken& token, const CompanionEvent& event) {
  CompanionEvent ev = event;
  if (ev.id.empty()) {
    auto id = protocol::newUUIDv4();
    if (!id) return id.error();
    ev.id = std::move(*id);
  }
  if (ev.createdAt.isZero()) ev.createdAt = protocol::nowUTC();
  if (ev.severity.empty()) ev.severity = "info";
  if (ev.source.empty()) ev.source = "companion";

  if (token.cancelled()) return Error(token.errorText());
  auto lease = writer_.acquire(token);
  if (!lease) return lease.error();
  sqlite::Connection& conn = **lease;
  auto stmt = conn.statement(insertSQL());
  if (!stmt) return stmt.error();
  auto text = [&](int pos, const std::string& v) { return stmt->bindText(pos, v); };
  auto textOrNull = [&](int pos, const std::string& v) {
    return v.empty() ? stmt->bindNull(pos) : stmt->bindText(pos, v);
  };
  for (const Status& st :
       {text(1, ev.id), text(2, protocol::formatRFC3339Nano(ev.createdAt)), text(3, ev.kind),
        text(4, ev.severity), text(5, ev.summary), textOrNull(6, ev.detail),
        text(7, ev.payload.empty() ? std::string("{}") : ev.payload), text(8, ev.source),
        textOrNull(9, ev.peerID), textOrNull(10, ev.networkFingerprint),
        ev.ttlSeconds == 0 ? stmt->bindNull(11) : stmt->bindInt(11, ev.ttlSeconds)}) {
    if (!st) return st.error();
  }
  sqlite::CancelScope scope(conn, token);
  if (sqlite3_step(stmt->get()) != SQLITE_DONE) return sqlite::stepError(conn, token);
  if (sqlite3_changes(conn.handle()) != 0) ev.cursor = sqlite3_last_insert_rowid(conn.handle());
  return ev;
}

Result<EventsSinceResult> EventStore::since(const CancelToken& token, std::string_view peerID,
                                            int64_t cursor, int64_t limit) {
  if (token.cancelled()) return Error(token.errorText());
  auto lease = readers_.acquire(token);
  if (!lease) return lease.error();
  sqlite::Connection& conn = **lease;
  auto stmt = conn.statement(sinceSQL());
  if (!stmt) return stmt.error();
  for (const Status& st : {stmt->bindInt(1, cursor), stmt->bindText(2, peerID),
                           stmt->bindInt(3, normalizeEventsLimit(limit))}) {
    if (!st) return st.error();
  }
  sqlite::CancelScope scope(conn, token);
  EventsSinceResult out;
  out.nextCursor = cursor;
  for (;;) {
    int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return sqlite::stepError(conn, token);
    CompanionEvent ev;
    if (auto st = readRow(stmt->get(), ev); !st) return st.error();
    out.events.push_back(std::move(ev));
  }
  if (!out.events.empty()) out.nextCursor = out.events.back().cursor;
  return out;
}

std::vector<EventStore::ConnectionSettings> EventStore::idleConnectionSettings() const {
  std::vector<ConnectionSettings> out;
  auto look = [&](sqlite::Connection& conn) {
    ConnectionSettings s;
    auto timeout = queryText(conn, "PRAGMA busy_timeout");
    s.busyTimeoutMillis = timeout ? std::strtoll(timeout->c_str(), nullptr, 10) : -1;
    auto mode = queryText(conn, "PRAGMA journal_mode");
    s.journalMode = mode ? *mode : "error: " + mode.error().message;
    out.push_back(std::move(s));
  };
  writer_.forEachIdle(look);
  readers_.forEachIdle(look);
  return out;
}

void recordEventForPeer(EventStore& store, const CancelToken& token, std::string_view peerID,
                        std::string_view kind, std::string_view severity, std::string_view summary,
                        const std::optional<protocol::JSON>& payload) {
  CompanionEvent ev;
  ev.kind = kind;
  ev.severity = severity;
  ev.summary = summary;
  ev.source = kDaemonEventSource;
  ev.peerID = peerID;
  if (payload) {
    auto text = protocol::renderJSON(*payload);
    if (text) ev.payload = std::move(*text);
  }
  if (auto r = store.insert(token, ev); !r) log::line("event store: " + r.error().message);
}

}  // namespace tessivar
