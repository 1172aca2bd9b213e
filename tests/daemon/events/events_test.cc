/*
 * Tests the SQLite history of companion events: its schema, the upgrade of older files, inserting,
 * paging, the JSON form and sharing the file with other connections. The fixture opens a store on
 * a new file for each of its tests, and RawDb opens a second connection to the same path, to
 * inspect rows or to plant ones the store itself would not write. Cursors tie the parts together:
 * insert hands them out, since returns the rows after one, and nextCursor feeds the following
 * call. A row without a peer is global and visible to every caller. The concurrency tests use
 * RawDb's write lock or plain threads to show that reading goes on beside writing.
 */
#include "daemon/events/events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/events/events_since.h"
#include "tests/support/support.h"

namespace tessivar {
namespace {

using protocol::JSON;
using protocol::WallTime;
using test::TempDir;
using ::testing::HasSubstr;
using Rows = std::vector<std::vector<std::string>>;

// A plain connection beside the store, as another process would hold one.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    // SQLITE_OPEN_CREATE lets the migration tests build an old database before any store has
    // opened the path.
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Waits up to five seconds for a lock held by the store instead of failing at once with a busy
    // error.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  // A copy would close the same handle a second time.
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Empty on success, else SQLite's message.
  std::string exec(const std::string& sql) {
    char* err = nullptr;
    // sqlite3_exec runs each statement in the string until one fails, so callers can pass a whole
    // batch at once.
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return "";
    std::string msg = err != nullptr ? err : "error";
    // SQLite allocated the message, so it is copied into msg first and then given back to SQLite's
    // own free function.
    sqlite3_free(err);
    return msg;
  }
  // Every row as text, NULL written as "<null>".
  Rows query(const std::string& sql) {
    Rows rows;
    // The return code is not looked at: a failing statement appears as missing rows, not as an
    // error. The test on recording failures relies on this when it queries a table that has been
    // dropped.
    sqlite3_exec(
        db_, sql.c_str(),
        [](void* out, int n, char** vals, char**) {
          // The column pointers are valid only during the callback, so each value is copied.
          // Returning 0 lets SQLite go on to the next row; any other value would abort the query.
          std::vector<std::string> row;
          for (int i = 0; i < n; ++i) row.emplace_back(vals[i] != nullptr ? vals[i] : "<null>");
          static_cast<Rows*>(out)->push_back(std::move(row));
          return 0;
        },
        &rows, nullptr);
    return rows;
  }
  std::string one(const std::string& sql) {
    auto rows = query(sql);
    return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
  }

 private:
  sqlite3* db_ = nullptr;
};

// Adds `n` rows in one transaction; row i (from 0) belongs to peers[i % size], "" meaning global.
void fillRows(RawDb& db, int n, const std::vector<std::string>& peers) {
  // Without the surrounding transaction each insert would commit by itself, which is slow for the
  // larger fills.
  ASSERT_EQ(db.exec("BEGIN"), "");
  for (int i = 0; i < n; ++i) {
    // With {"", "peer-a", "peer-b"}, cursor 1 is global, 2 belongs to peer-a, 3 to peer-b and 4 is
    // global again. The ids start at fill-0 on every call and must be unique, so a database can be
    // filled only once.
    const std::string& p = peers[static_cast<size_t>(i) % peers.size()];
    ASSERT_EQ(db.exec("INSERT INTO companion_events (id, created_at, kind, severity, summary, "
                      "payload_json, source, peer_id) VALUES ('fill-" +
                      std::to_string(i) + "', '2026-03-14T09:26:53Z', 'lan.delta', 'info', 's', " +
                      "'{}', 'tessivard', " + (p.empty() ? "NULL" : "'" + p + "'") + ")"),
              "");
  }
  ASSERT_EQ(db.exec("COMMIT"), "");
}

std::vector<int64_t> cursorsOf(const EventsSinceResult& r) {
  std::vector<int64_t> out;
  for (const auto& e : r.events) out.push_back(e.cursor);
  return out;
}

// Turns a failed conversion or a failed rendering into text, so that a string comparison shows the
// reason instead of dereferencing an error.
std::string rendered(const Result<JSON>& j) {
  if (!j) return "error: " + j.error().message;
  auto t = protocol::renderJSON(*j);
  return t ? *t : "error: " + t.error().message;
}

// Polls a condition that another thread will make true; false after 10 s.
template <class F>
bool eventually(F cond) {
  // The time limit only bounds a failing run; a condition that already holds returns at once.
  // Callers use this to know that another thread has reached a certain point, which a fixed sleep
  // could not guarantee.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// The members are public because the recording-failure cases take the fixture by reference and
// reach into its store and path from lambdas.
class EventStoreTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto s = openEventStore(path);
    ASSERT_TRUE(s.ok()) << s.error().message;
    store = std::move(*s);
  }

  // Sets only kind, summary and peer. Id, time, severity, source and payload stay unset, so that
  // insert has to supply them.
  CompanionEvent event(std::string kind, std::string peer = {}) {
    CompanionEvent e;
    e.kind = std::move(kind);
    e.summary = "something happened";
    e.peerID = std::move(peer);
    return e;
  }
  CompanionEvent insertOK(const CompanionEvent& e) {
    // On failure the helper records it and returns an empty event, so the test goes on but is
    // already marked as failed.
    auto r = store->insert(CancelToken(), e);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r ? *r : CompanionEvent{};
  }
  EventsSinceResult sinceOK(const std::string& peer, int64_t cursor, int64_t limit) {
    auto r = store->since(CancelToken(), peer, cursor, limit);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r ? *r : EventsSinceResult{};
  }

  TempDir dir;
  // Built from dir, so it must be declared after it. Members are destroyed in reverse order, which
  // also makes the store go before the directory object.
  std::string path = (dir / "events.sqlite").string();
  std::unique_ptr<EventStore> store;
};

// ---- schema

TEST_F(EventStoreTest, CreatesExactlyTheSharedTableAndIndexes) {
  RawDb db(path);
  // Two of the entries are made by SQLite itself: the autoindex backs the UNIQUE constraint on id,
  // and sqlite_sequence exists because of AUTOINCREMENT.
  EXPECT_EQ(db.query("SELECT type, name, tbl_name FROM sqlite_master ORDER BY name"),
            (Rows{{"table", "companion_events", "companion_events"},
                  {"index", "idx_companion_events_created", "companion_events"},
                  {"index", "idx_companion_events_kind", "companion_events"},
                  {"index", "idx_companion_events_peer", "companion_events"},
                  {"index", "sqlite_autoindex_companion_events_1", "companion_events"},
                  {"table", "sqlite_sequence", "sqlite_sequence"}}));
  // cid, name, type, notnull, default, pk
  EXPECT_EQ(db.query("PRAGMA table_info(companion_events)"),
            (Rows{{"0", "cursor", "INTEGER", "0", "<null>", "1"},
                  {"1", "id", "TEXT", "1", "<null>", "0"},
                  {"2", "created_at", "TEXT", "1", "<null>", "0"},
                  {"3", "kind", "TEXT", "1", "<null>", "0"},
                  {"4", "severity", "TEXT", "1", "<null>", "0"},
                  {"5", "summary", "TEXT", "1", "<null>", "0"},
                  {"6", "detail", "TEXT", "0", "<null>", "0"},
                  {"7", "payload_json", "TEXT", "0", "<null>", "0"},
                  {"8", "source", "TEXT", "1", "<null>", "0"},
                  {"9", "peer_id", "TEXT", "0", "<null>", "0"},
                  {"10", "network_fingerprint", "TEXT", "0", "<null>", "0"},
                  {"11", "ttl_seconds", "INTEGER", "0", "<null>", "0"}}));
  // The middle number is the column's position in the table_info listing above: created_at is
  // column 2.
  EXPECT_EQ(db.query("PRAGMA index_info(idx_companion_events_created)"),
            (Rows{{"0", "2", "created_at"}}));
  EXPECT_EQ(db.query("PRAGMA index_info(idx_companion_events_kind)"), (Rows{{"0", "3", "kind"}}));
  // The page query's own index, beside the two shared ones.
  EXPECT_EQ(db.query("PRAGMA index_info(idx_companion_events_peer)"),
            (Rows{{"0", "9", "peer_id"}}));
  // seq, name, unique, origin, partial: the UNIQUE constraint on id.
  EXPECT_EQ(db.query("PRAGMA index_list(companion_events)"),
            (Rows{{"0", "idx_companion_events_peer", "0", "c", "0"},
                  {"1", "idx_companion_events_kind", "0", "c", "0"},
                  {"2", "idx_companion_events_created", "0", "c", "0"},
                  {"3", "sqlite_autoindex_companion_events_1", "1", "u", "0"}}));
  // table_info does not reveal AUTOINCREMENT, so the text of the CREATE statement is searched for
  // it.
  EXPECT_THAT(db.one("SELECT sql FROM sqlite_master WHERE name = 'companion_events'"),
              HasSubstr("cursor INTEGER PRIMARY KEY AUTOINCREMENT"));
}

TEST_F(EventStoreTest, CursorsAreNeverReusedAfterTheLastRowGoes) {
  insertOK(event("a"));
  auto second = insertOK(event("b"));
  RawDb db(path);
  ASSERT_EQ(db.exec("DELETE FROM companion_events WHERE cursor = " + std::to_string(second.cursor)),
            "");
  // A plain rowid would take the highest remaining value plus one and hand out 2 again. A reader
  // that had already passed cursor 2 would then never see the new event.
  EXPECT_EQ(insertOK(event("c")).cursor, second.cursor + 1);
}

TEST_F(EventStoreTest, EveryConnectionUsesWALAndTheFiveSecondBusyTimeout) {
  sinceOK("p", 0, 0);  // brings a reader connection into being
  insertOK(event("a"));
  auto settings = store->idleConnectionSettings();
  ASSERT_GE(settings.size(), 2u);  // the writer and at least one reader
  for (const auto& s : settings) {
    EXPECT_EQ(s.busyTimeoutMillis, 5000);
    EXPECT_EQ(s.journalMode, "wal");
  }
  // This connection never sets the journal mode itself, so what it reports comes from the file.
  RawDb db(path);
  EXPECT_EQ(db.one("PRAGMA journal_mode"), "wal");  // persistent in the file
}

// ---- migration and open

TEST(EventStoreMigration, AddsPeerColumnToAnOldTableAndOldRowsBecomeGlobal) {
  TempDir dir;
  std::string path = (dir / "events.sqlite").string();
  {
    // The inner scope closes this connection before the store opens the file and upgrades it.
    RawDb db(path);
    ASSERT_EQ(db.exec("CREATE TABLE companion_events (cursor INTEGER PRIMARY KEY AUTOINCREMENT, "
                      "id TEXT NOT NULL UNIQUE, created_at TEXT NOT NULL, kind TEXT NOT NULL, "
                      "severity TEXT NOT NULL, summary TEXT NOT NULL, detail TEXT, "
                      "payload_json TEXT, source TEXT NOT NULL, network_fingerprint TEXT, "
                      "ttl_seconds INTEGER);"
                      "INSERT INTO companion_events (id, created_at, kind, severity, summary, "
                      "payload_json, source) VALUES "
                      "('old-1', '2025-01-02T03:04:05Z', 'lan.baseline', 'info', 'old one', "
                      "'{\"neighbors\":3}', 'tessivard'),"
                      "('old-2', '2025-01-02T03:04:06Z', 'lan.delta', 'info', 'old two', '{}', "
                      "'tessivard');"),
              "");
  }
  auto s = openEventStore(path);
  ASSERT_TRUE(s.ok()) << s.error().message;
  auto& store = **s;
  RawDb db(path);
  EXPECT_EQ(db.one("SELECT count(*) FROM pragma_table_info('companion_events') "
                   "WHERE name = 'peer_id' AND type = 'TEXT'"),
            "1");
  EXPECT_EQ(db.one("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                   "('idx_companion_events_created', 'idx_companion_events_kind', "
                   "'idx_companion_events_peer')"),
            "3");
  // Rows from before the upgrade get NULL in the added column, so they count as global and both
  // peers must see them.
  for (const char* peer : {"peer-a", "peer-b"}) {
    auto r = store.since(CancelToken(), peer, 0, 0);
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_EQ(r->events.size(), 2u) << peer;
    EXPECT_EQ(r->events[0].id, "old-1");
    EXPECT_EQ(r->events[0].payload, "{\"neighbors\":3}");
    // A stored {} reads back as an empty payload, while the first row's object comes back as its
    // text.
    EXPECT_EQ(r->events[1].payload, "");
    EXPECT_EQ(r->events[0].peerID, "");
  }
  // A new row goes after the old ones and keeps its peer.
  CompanionEvent e;
  e.kind = "scan.tcp";
  e.summary = "new";
  e.peerID = "peer-a";
  auto ins = store.insert(CancelToken(), e);
  ASSERT_TRUE(ins.ok()) << ins.error().message;
  EXPECT_EQ(ins->cursor, 3);
  EXPECT_EQ(db.one("SELECT peer_id FROM companion_events WHERE cursor = 3"), "peer-a");
}

// The page query takes its cursors from the peer index; whatever the mix of
// owners, the page is exactly the plain definition: the rows after the
// cursor that are global or the caller's, in cursor order, up to the limit.
TEST_F(EventStoreTest, PagesMatchThePlainDefinitionForEveryMixOfOwners) {
  RawDb db(path);
  // Runs of one owner of different lengths, so pages start and end inside
  // and between runs of each kind.
  std::vector<std::string> owners;
  // The runs add up to 361 rows. Their last cursors are 3, 4, 44, 45, 52, 172, 174, 234, 239, 329,
  // 331 and 361.
  const std::vector<std::pair<std::string, int>> runs = {
      {"", 3},       {"peer-a", 1}, {"peer-b", 40}, {"", 1},        {"peer-a", 7}, {"peer-c", 120},
      {"peer-a", 2}, {"", 60},      {"peer-b", 5},  {"peer-a", 90}, {"", 2},       {"peer-c", 30}};
  for (const auto& [owner, n] : runs) owners.insert(owners.end(), static_cast<size_t>(n), owner);
  fillRows(db, static_cast<int>(owners.size()), owners);
  // peer-none owns no rows and sees only the global ones. The empty name does too, because
  // fillRows stores a missing owner as NULL and not as an empty string.
  for (const std::string peer : {"peer-a", "peer-b", "peer-c", "peer-none", ""}) {
    // Some cursors sit on the end of a run (3, 4, 45), others inside one (50, 170, 200, 300). 359
    // and 360 leave two rows and one, 1000 lies past the end and -5 before the start.
    for (int64_t cursor : {0, 1, 3, 4, 45, 50, 170, 200, 300, 359, 360, 1000, -5}) {
      // All limits lie between 1 and 500, where the store takes them as given. A value outside
      // would become 100 in the store but not in the plain SQL it is compared with.
      for (int64_t limit : {1, 2, 7, 100, 500}) {
        auto got = sinceOK(peer, cursor, limit);
        auto want = db.query("SELECT cursor FROM companion_events WHERE cursor > " +
                             std::to_string(cursor) + " AND (peer_id IS NULL OR peer_id = '" +
                             peer + "') ORDER BY cursor LIMIT " + std::to_string(limit));
        std::vector<int64_t> wantCursors;
        for (const auto& row : want) wantCursors.push_back(std::stoll(row[0]));
        EXPECT_EQ(cursorsOf(got), wantCursors) << peer << " " << cursor << " " << limit;
        // An empty page hands back the cursor that was sent, so a caller that has caught up keeps
        // its place.
        EXPECT_EQ(got.nextCursor, wantCursors.empty() ? cursor : wantCursors.back());
      }
    }
  }
}

TEST(EventStoreMigration, OpeningACurrentDatabaseAgainChangesNothing) {
  TempDir dir;
  std::string path = (dir / "events.sqlite").string();
  auto first = openEventStore(path);
  ASSERT_TRUE(first.ok()) << first.error().message;
  recordEventForPeer(**first, CancelToken(), "", "companion.started", "info",
                     "Companion daemon started", JSON{{"version", "0.3"}});
  RawDb db(path);
  // Two statements in one string: the callback gathers the rows of both, so schema and content are
  // compared together.
  const std::string dump =
      "SELECT type, name, sql FROM sqlite_master ORDER BY name; SELECT * FROM companion_events";
  auto before = db.query(dump);
  ASSERT_TRUE((*first)->close().ok());
  auto again = openEventStore(path);  // while nothing else holds it
  ASSERT_TRUE(again.ok()) << again.error().message;
  auto third = openEventStore(path);  // and beside an open store
  ASSERT_TRUE(third.ok()) << third.error().message;
  EXPECT_EQ(db.query(dump), before);
}

TEST(EventStoreMigration, OpenFailsOnWhatIsNotItsDatabase) {
  TempDir dir;
  // Filled with one letter, the file lacks the header every SQLite database starts with.
  test::writeFile(dir / "garbage.sqlite", std::string(4096, 'x'));
  std::filesystem::create_directory(dir / "a-directory");
  // An old table (no peer_id) already at SQLite's column limit: the create
  // batch passes and adding the column fails for another reason than a
  // duplicate name, which must not be ignored.
  {
    std::string cols =
        "cursor INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, created_at TEXT NOT "
        "NULL, kind TEXT NOT NULL, severity TEXT NOT NULL, summary TEXT NOT NULL, detail TEXT, "
        "payload_json TEXT, source TEXT NOT NULL, network_fingerprint TEXT, ttl_seconds INTEGER";
    // The text above has 11 columns and the loop adds 1989 more, numbered 11 to 1999, which makes
    // 2000. The missing peer_id would be the 2001st.
    for (int i = 11; i < 2000; ++i) cols += ", x" + std::to_string(i) + " TEXT";
    RawDb db((dir / "full.sqlite").string());
    ASSERT_EQ(db.exec("CREATE TABLE companion_events (" + cols + ")"), "");
  }
  struct Case {
    const char* file;
    const char* message;
  } cases[] = {
      {"garbage.sqlite", "file is not a database"},
      {"a-directory", "unable to open database file"},
      {"full.sqlite", "too many columns"},
  };
  for (const auto& c : cases) {
    auto s = openEventStore((dir / c.file).string());
    ASSERT_FALSE(s.ok()) << c.file;
    EXPECT_THAT(s.error().message, HasSubstr(c.message)) << c.file;
  }
}

// ---- insert

TEST_F(EventStoreTest, InsertFillsDefaultsAndStoresEmptyFieldsAsNull) {
  // The times before and after the inserts bracket the default timestamp. The checks below are
  // written as "not less than", so equal readings pass on a coarse clock.
  auto before = protocol::nowUTC();
  auto a = insertOK(event("scan.tcp"));
  auto b = insertOK(event("scan.tcp"));
  auto after = protocol::nowUTC();

  // The shape of a random UUID: the third group starts with version digit 4 and the fourth with
  // one of 8, 9, a or b.
  EXPECT_THAT(a.id, ::testing::MatchesRegex(
                        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.cursor, 1);
  EXPECT_EQ(b.cursor, 2);
  EXPECT_EQ(a.severity, "info");
  EXPECT_EQ(a.source, "companion");
  EXPECT_EQ(a.createdAt.offsetSeconds, 0);
  EXPECT_FALSE(a.createdAt < before);
  EXPECT_FALSE(after < a.createdAt);

  RawDb db(path);
  // Of the empty fields only the payload is not stored as NULL. It becomes {}, since a row with a
  // NULL payload cannot be read back.
  EXPECT_EQ(
      db.query("SELECT id, created_at, kind, severity, summary, detail, payload_json, "
               "source, peer_id, network_fingerprint, ttl_seconds FROM companion_events "
               "WHERE cursor = 1"),
      (Rows{{a.id, protocol::formatRFC3339Nano(a.createdAt), "scan.tcp", "info",
             "something happened", "<null>", "{}", "companion", "<null>", "<null>", "<null>"}}));
  EXPECT_EQ(db.one("SELECT typeof(ttl_seconds) FROM companion_events WHERE cursor = 1"), "null");
}

TEST_F(EventStoreTest, InsertKeepsWhatTheWriterSet) {
  CompanionEvent e = event("trace.udp", "peer-a");
  e.id = "fixed-id";
  // The fraction is 589793200 ns and is written as .5897932, with the two trailing zeros dropped.
  e.createdAt = WallTime{1773480413, 589793200, 0};
  e.severity = "warning";
  e.detail = "longer text";
  e.payload = R"({"hops":[1,2]})";
  e.source = "tessivard";
  e.networkFingerprint = "net-1";
  e.ttlSeconds = 3600;
  auto stored = insertOK(e);
  EXPECT_EQ(stored.cursor, 1);
  RawDb db(path);
  EXPECT_EQ(db.query("SELECT id, created_at, severity, detail, payload_json, source, peer_id, "
                     "network_fingerprint, ttl_seconds, typeof(ttl_seconds) FROM companion_events"),
            (Rows{{"fixed-id", "2026-03-14T09:26:53.5897932Z", "warning", "longer text",
                   R"({"hops":[1,2]})", "tessivard", "peer-a", "net-1", "3600", "integer"}}));
}

TEST_F(EventStoreTest, CreatedAtIsStoredInItsZoneWithoutTrailingZerosAndReadBack) {
  // The third number of a WallTime is the zone offset in seconds, and the text shows local time:
  // 09:26:53 UTC becomes 11:26:53 at +02:00 and 03:56:53 at -05:30. Reading back must restore the
  // offset as well as the instant.
  struct Case {
    WallTime t;
    const char* text;
  } cases[] = {
      {{1773480413, 0, 0}, "2026-03-14T09:26:53Z"},
      {{1773480413, 500'000'000, 0}, "2026-03-14T09:26:53.5Z"},
      {{1773480413, 1, 0}, "2026-03-14T09:26:53.000000001Z"},
      {{1773480413, 120'000'000, 2 * 3600}, "2026-03-14T11:26:53.12+02:00"},
      {{1773480413, 0, -(5 * 3600 + 30 * 60)}, "2026-03-14T03:56:53-05:30"},
  };
  RawDb db(path);
  for (const auto& c : cases) {
    CompanionEvent e = event("lan.delta");
    e.createdAt = c.t;
    auto stored = insertOK(e);
    EXPECT_EQ(db.one("SELECT created_at FROM companion_events WHERE cursor = " +
                     std::to_string(stored.cursor)),
              c.text);
    // Starting one below the stored cursor with a limit of 1 fetches exactly the row just written.
    auto page = sinceOK("p", stored.cursor - 1, 1);
    ASSERT_EQ(page.events.size(), 1u);
    EXPECT_EQ(page.events[0].createdAt, c.t) << c.text;
  }
}

TEST_F(EventStoreTest, DuplicateIDIsSkippedWithoutError) {
  CompanionEvent e = event("scan.tcp");
  e.id = "same";
  e.summary = "first";
  EXPECT_EQ(insertOK(e).cursor, 1);
  e.summary = "second";
  auto again = store->insert(CancelToken(), e);
  ASSERT_TRUE(again.ok()) << again.error().message;
  // Cursor 0 tells the caller that no row was written; real cursors start at 1. The first row
  // keeps its summary, so a repeated id does not update anything.
  EXPECT_EQ(again->cursor, 0);
  RawDb db(path);
  EXPECT_EQ(db.query("SELECT cursor, id, summary FROM companion_events"),
            (Rows{{"1", "same", "first"}}));
  // The next row still gets a fresh cursor (the ignored insert may use one up).
  auto next = insertOK(event("x"));
  EXPECT_GT(next.cursor, 1);
  EXPECT_EQ(
      db.one("SELECT kind FROM companion_events WHERE cursor = " + std::to_string(next.cursor)),
      "x");
}

// ---- since

TEST_F(EventStoreTest, LimitIsNormalisedToTheDefaultOutsideOneToFiveHundred) {
  {
    RawDb db(path);
    // peer-a sees two of every three rows, 800 in all, so even a page of 500 can be filled and a
    // short page can only come from the limit.
    fillRows(db, 1200, {"", "peer-a", "peer-b"});
  }
  struct Case {
    int64_t limit;
    size_t want;
  } cases[] = {{0, 100},   {-5, 100}, {501, 100}, {std::numeric_limits<int64_t>::max(), 100},
               {500, 500}, {1, 1},    {100, 100}, {499, 499}};
  for (const auto& c : cases) {
    auto page = sinceOK("peer-a", 0, c.limit);
    ASSERT_EQ(page.events.size(), c.want) << "limit " << c.limit;
    EXPECT_EQ(page.events.front().cursor, 1);
    EXPECT_EQ(page.nextCursor, page.events.back().cursor);
  }
  // Called directly for the most negative value, which must not overflow on its way to the
  // default.
  EXPECT_EQ(normalizeEventsLimit(std::numeric_limits<int64_t>::min()), 100);
}

TEST_F(EventStoreTest, PagingVisitsExactlyTheCallersAndGlobalEventsInOrder) {
  // Of every five rows peer-a sees four, peer-b three, and peer-c, which owns none, only the two
  // global ones.
  const std::vector<std::string> owners = {"", "peer-a", "peer-b", "peer-a", ""};
  const int n = 230;
  {
    RawDb db(path);
    fillRows(db, n, owners);
  }
  for (const std::string peer : {"peer-a", "peer-b", "peer-c"}) {
    std::vector<int64_t> want;
    for (int i = 0; i < n; ++i) {
      const auto& o = owners[static_cast<size_t>(i) % owners.size()];
      if (o.empty() || o == peer) want.push_back(i + 1);
    }
    std::vector<int64_t> got;
    int64_t cursor = 0;
    // The largest case is peer-a with 184 rows: ten pages of 17, one of 14 and an empty one. The
    // bound of 100 calls ends the loop if a cursor ever stops advancing.
    for (int call = 0; call < 100; ++call) {
      auto page = sinceOK(peer, cursor, 17);
      if (page.events.empty()) {
        EXPECT_EQ(page.nextCursor, cursor);
        break;
      }
      for (const auto& e : page.events) {
        EXPECT_TRUE(e.peerID.empty() || e.peerID == peer) << peer << " got " << e.peerID;
        got.push_back(e.cursor);
      }
      // Continuing from nextCursor alone has to give each row once; a page boundary that repeated
      // or skipped a row would show in the comparison with want.
      cursor = page.nextCursor;
    }
    EXPECT_EQ(got, want) << peer;
  }
}

TEST_F(EventStoreTest, CursorBoundaries) {
  for (int i = 0; i < 5; ++i) insertOK(event("lan.delta"));
  // A cursor below the first row reads from the start, and one at or past the last row returns
  // nothing. The caller's own value then comes back: 99999 stays 99999 and is not pulled down to
  // 5.
  struct Case {
    int64_t cursor;
    std::vector<int64_t> want;
    int64_t next;
  } cases[] = {
      {-10, {1, 2, 3, 4, 5}, 5}, {0, {1, 2, 3, 4, 5}, 5}, {3, {4, 5}, 5}, {4, {5}, 5}, {5, {}, 5},
      {99999, {}, 99999},
  };
  for (const auto& c : cases) {
    auto page = sinceOK("p", c.cursor, 0);
    EXPECT_EQ(cursorsOf(page), c.want) << "cursor " << c.cursor;
    EXPECT_EQ(page.nextCursor, c.next) << "cursor " << c.cursor;
  }
  EXPECT_EQ(rendered(sinceOK("p", 99999, 0).toJSON()), R"({"events":[],"nextCursor":99999})");
}

TEST_F(EventStoreTest, WireRecordKeepsDeclarationOrderAndLeavesEmptyFieldsOut) {
  CompanionEvent full = event("trace.udp", "peer-a");
  full.id = "11111111-2222-4333-8444-555555555555";
  full.createdAt = WallTime{1773480413, 589793200, 0};
  full.detail = "d";
  full.payload = R"({"z":1,"a":"<&>"})";
  full.source = "tessivard";
  full.networkFingerprint = "net";
  full.ttlSeconds = 60;
  insertOK(full);
  CompanionEvent bare = event("lan.delta");
  bare.id = "bare";
  bare.createdAt = WallTime{1773480413, 0, 0};
  // An empty object counts as no payload, so the second record is written without that field.
  bare.payload = "{}";
  insertOK(bare);

  auto page = sinceOK("peer-a", 0, 0);
  ASSERT_EQ(page.events.size(), 2u);
  EXPECT_EQ(
      rendered(page.toJSON()),
      R"({"events":[)"
      R"({"id":"11111111-2222-4333-8444-555555555555","cursor":1,)"
      R"("createdAt":"2026-03-14T09:26:53.5897932Z","kind":"trace.udp","severity":"info",)"
      R"("summary":"something happened","detail":"d","payload":{"z":1,"a":"\u003c\u0026\u003e"},)"
      R"("source":"tessivard","peerID":"peer-a","networkFingerprint":"net","ttlSeconds":60},)"
      R"({"id":"bare","cursor":2,"createdAt":"2026-03-14T09:26:53Z","kind":"lan.delta",)"
      R"("severity":"info","summary":"something happened","source":"companion"}],)"
      R"("nextCursor":2})");
}

// A stored payload that is not JSON reads (the row is fine) but cannot be
// written: the page fails as unserialisable, naming the event in our words.
TEST_F(EventStoreTest, AStoredPayloadThatIsNotJSONMakesThePageUnserialisable) {
  insertOK(event("lan.delta"));
  RawDb db(path);
  const std::string head =
      "INSERT INTO companion_events (id, created_at, kind, severity, summary, source, "
      "payload_json) VALUES ('bad', '2026-03-14T09:26:53Z', 'k', 'info', 's', 'x', ";
  // Covers plain text, a cut-off object, a trailing comma, two values in a row and an open string.
  // The last is a blob ending in a zero byte, which reading it as a C string would lose.
  for (const char* stored :
       {"'not json'", "'{\"a\":'", "'[1,]'", "'{} {}'", "'\"open'", "X'7B7D00'"}) {
    ASSERT_EQ(db.exec(head + stored + ")"), "") << stored;
    // Looked up afresh each round: cursors are not reused after the delete below, so the bad row
    // gets a higher one every time.
    const std::string cursor = db.one("SELECT cursor FROM companion_events WHERE id = 'bad'");
    auto page = sinceOK("p", 0, 0);
    ASSERT_EQ(page.events.size(), 2u) << stored;
    auto j = page.toJSON();
    ASSERT_FALSE(j.ok()) << stored;
    EXPECT_EQ(j.error().kind, ErrorKind::unserialisable) << stored;
    EXPECT_EQ(j.error().message, "event bad at cursor " + cursor + ": stored payload is not JSON")
        << stored;
    // The rows before it are written as ever.
    auto first = sinceOK("p", 0, 1);
    EXPECT_TRUE(first.toJSON().ok()) << stored;
    // The id column is unique, so the row must go before the next case can insert the same id.
    ASSERT_EQ(db.exec("DELETE FROM companion_events WHERE id = 'bad'"), "");
  }
  // Payloads that are JSON of any kind are embedded.
  for (const char* stored : {"'[]'", "'42'", "'\"text\"'", "'null'", "' {\"a\" : [1] } '"}) {
    ASSERT_EQ(db.exec(head + stored + ")"), "") << stored;
    EXPECT_TRUE(sinceOK("p", 0, 0).toJSON().ok()) << stored;
    ASSERT_EQ(db.exec("DELETE FROM companion_events WHERE id = 'bad'"), "");
  }
}

TEST_F(EventStoreTest, UnparsableCreatedAtReadsAsTheTimeOfTheRead) {
  RawDb db(path);
  ASSERT_EQ(db.exec("INSERT INTO companion_events (id, created_at, kind, severity, summary, "
                    "payload_json, source) VALUES ('odd', 'yesterday-ish', 'lan.delta', 'info', "
                    "'s', '{}', 'x')"),
            "");
  auto before = protocol::nowUTC();
  // The unreadable time is replaced while reading and does not fail the row. The substitute is the
  // moment of the read, so reading the same row twice can give two different times.
  auto page = sinceOK("p", 0, 0);
  auto after = protocol::nowUTC();
  ASSERT_EQ(page.events.size(), 1u);
  EXPECT_EQ(page.events[0].createdAt.offsetSeconds, 0);
  EXPECT_FALSE(page.events[0].createdAt < before);
  EXPECT_FALSE(after < page.events[0].createdAt);
}

TEST_F(EventStoreTest, AnUnreadableRowFailsTheWholePage) {
  insertOK(event("lan.delta"));
  RawDb db(path);
  const std::string head =
      "INSERT INTO companion_events (id, created_at, kind, severity, summary, source, ";
  // The order of the cases matters: the last one rebuilds the table without its constraints, and
  // everything after it runs on that table. Its SELECT * copy works because the new table lists
  // the columns in the same order.
  struct Case {
    const char* column;
    std::string insert;
  } cases[] = {
      {"payload_json", head + "payload_json) VALUES ('bad', '2026-03-14T09:26:53Z', 'k', 'info', "
                              "'s', 'x', NULL)"},
      {"ttl_seconds", head + "payload_json, ttl_seconds) VALUES ('bad', '2026-03-14T09:26:53Z', "
                             "'k', 'info', 's', 'x', '{}', 'soon')"},
      // A table written by a tool that left out the NOT NULL constraints.
      {"summary",
       "ALTER TABLE companion_events RENAME TO t; CREATE TABLE companion_events (cursor INTEGER "
       "PRIMARY KEY AUTOINCREMENT, id TEXT, created_at TEXT, kind TEXT, severity TEXT, summary "
       "TEXT, detail TEXT, payload_json TEXT, source TEXT, peer_id TEXT, network_fingerprint "
       "TEXT, ttl_seconds INTEGER); INSERT INTO companion_events SELECT * FROM t; DROP TABLE t;" +
           head +
           "payload_json) VALUES ('bad', '2026-03-14T09:26:53Z', 'k', 'info', NULL, 'x', "
           "'{}')"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(db.exec(c.insert), "") << c.column;
    auto r = store->since(CancelToken(), "p", 0, 0);
    ASSERT_FALSE(r.ok()) << c.column;
    EXPECT_THAT(r.error().message, HasSubstr(c.column));
    // Past the bad row, paging goes on.
    auto bad = std::stoll(db.one("SELECT rowid FROM companion_events WHERE id = 'bad'"));
    auto after = store->since(CancelToken(), "p", bad, 0);
    EXPECT_TRUE(after.ok() && after->events.empty()) << c.column;
    ASSERT_EQ(db.exec("DELETE FROM companion_events WHERE id = 'bad'"), "");
  }
  // The good first row has come through the table rebuild and is readable again once the bad row
  // is gone.
  EXPECT_EQ(sinceOK("p", 0, 0).events.size(), 1u);
}

TEST_F(EventStoreTest, ACancelledTokenStopsTheCallBeforeItTouchesTheDatabase) {
  CancelSource src;
  src.cancel();
  auto ins = store->insert(src.token(), event("scan.tcp"));
  ASSERT_FALSE(ins.ok());
  EXPECT_EQ(ins.error().message, "context canceled");
  auto page = store->since(src.token(), "p", 0, 0);
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().message, "context canceled");
  // With a live token the page is empty, which proves that the cancelled insert left no row
  // behind.
  EXPECT_TRUE(sinceOK("p", 0, 0).events.empty());
}

// ---- recording

TEST_F(EventStoreTest, RecordingTagsTheDaemonAsSourceAndScopesByPeer) {
  recordEventForPeer(*store, CancelToken(), "", "companion.started", "info",
                     "Companion daemon started", JSON{{"version", "0.3"}});
  recordEventForPeer(*store, CancelToken(), "peer-a", "scan.tcp", "info",
                     "Companion scanned 10.0.0.1: 1 open ports", JSON{{"target", "10.0.0.1"}});
  recordEventForPeer(*store, CancelToken(), "peer-b", "trace.udp", "info", "trace", JSON::object());
  recordEventForPeer(*store, CancelToken(), "peer-b", "trace.udp", "info", "no payload");
  recordEventForPeer(*store, CancelToken(), "peer-b", "capture.start", "info", "nan",
                     JSON{{"x", std::nan("")}});  // cannot be encoded: recorded without it

  auto a = sinceOK("peer-a", 0, 0);
  ASSERT_EQ(a.events.size(), 2u);
  EXPECT_EQ(a.events[0].kind, "companion.started");
  EXPECT_EQ(a.events[0].payload, R"({"version":"0.3"})");
  EXPECT_EQ(a.events[0].peerID, "");
  EXPECT_EQ(a.events[1].payload, R"({"target":"10.0.0.1"})");
  EXPECT_EQ(a.events[1].peerID, "peer-a");
  for (const auto& e : a.events) EXPECT_EQ(e.source, "tessivard");

  auto b = sinceOK("peer-b", 0, 0);
  // Cursor 1 is the global start event and 2 belongs to peer-a, so peer-b's page goes from 1 to 3.
  ASSERT_EQ(cursorsOf(b), (std::vector<int64_t>{1, 3, 4, 5}));
  for (size_t i = 1; i < b.events.size(); ++i) EXPECT_EQ(b.events[i].payload, "") << i;
  RawDb db(path);
  // An empty object, no payload at all and one that cannot be encoded are all stored as {}.
  EXPECT_EQ(db.query("SELECT payload_json FROM companion_events WHERE cursor >= 3"),
            (Rows{{"{}"}, {"{}"}, {"{}"}}));
}

TEST_F(EventStoreTest, RecordingFailuresAreLoggedAndNeverReachTheCaller) {
  struct Case {
    const char* name;
    // Each case damages a working store in its own way. An ASSERT inside one of these lambdas
    // leaves only the lambda, not the test.
    std::function<void(EventStoreTest&, CancelSource&)> breakIt;
    const char* logged;
  } cases[] = {
      {"closed", [](EventStoreTest& t, CancelSource&) { ASSERT_TRUE(t.store->close().ok()); },
       "event store: database is closed"},
      {"table dropped",
       [](EventStoreTest& t, CancelSource&) {
         RawDb db(t.path);
         ASSERT_EQ(db.exec("DROP TABLE companion_events"), "");
       },
       "event store: no such table: companion_events"},
      {"cancelled", [](EventStoreTest&, CancelSource& src) { src.cancel(); },
       "event store: context canceled"},
  };
  for (const auto& c : cases) {
    // Every case gets its own file, because the damage done by one would spoil the next. path is
    // reassigned as well, so that the lambda that drops the table opens the right database.
    TempDir own;
    path = (own / "events.sqlite").string();
    auto s = openEventStore(path);
    ASSERT_TRUE(s.ok()) << s.error().message;
    store = std::move(*s);
    CancelSource src;
    c.breakIt(*this, src);
    ::testing::internal::CaptureStderr();
    recordEventForPeer(*store, src.token(), "peer-a", "scan.tcp", "info", "s", JSON{{"k", 1}});
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr(c.logged)) << c.name;
    // Counting newlines pins the output to one line per failed event.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
    store.reset();
    RawDb db(path);
    EXPECT_NE(db.one("SELECT count(*) FROM companion_events"), "1") << c.name;
  }
}

TEST_F(EventStoreTest, EventsSincePassesTheRequestThrough) {
  for (int i = 0; i < 4; ++i) insertOK(event("lan.delta", i % 2 == 0 ? "peer-a" : "peer-b"));
  // peer-a owns cursors 1 and 3. Asking after 1 returns only 3, and nextCursor stays at 3 although
  // peer-b's row 4 lies beyond it.
  auto r = eventsSince(*store, CancelToken(), "peer-a", EventsSinceRequest{1, 0});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(cursorsOf(*r), (std::vector<int64_t>{3}));
  EXPECT_EQ(r->nextCursor, 3);
}

// ---- events.since params

TEST(EventsSinceParams, DecodeLikeOptionalParams) {
  // Absent, null and empty parameters all decode to zeros, and a limit of -5 passes through, since
  // bringing it into range is left to the store. Names match in any letter case. Unknown fields
  // are skipped even when their number fits no double, but in cursor the same number is refused,
  // as is a value one above the largest int64. A lone blank is an error, unlike the empty string.
  struct Case {
    const char* raw;
    bool ok;
    int64_t cursor;
    int limit;
  } cases[] = {
      {"", true, 0, 0},
      {"null", true, 0, 0},
      {"{}", true, 0, 0},
      {R"({"cursor":12,"limit":50})", true, 12, 50},
      {R"({"CURSOR":12,"Limit":-5})", true, 12, -5},
      {R"({"cursor":9223372036854775807})", true, std::numeric_limits<int64_t>::max(), 0},
      {R"({"cursor":null,"limit":null})", true, 0, 0},
      {R"( {"other":[1,{"x":2}],"cursor":3} )", true, 3, 0},
      {R"({"other":1e400,"cursor":3})", true, 3, 0},
      {R"({"cursor":1e400})", false, 0, 0},
      {R"({"cursor":"12"})", false, 0, 0},
      {R"({"cursor":1.5})", false, 0, 0},
      {R"({"limit":true})", false, 0, 0},
      {R"({"cursor":9223372036854775808})", false, 0, 0},
      {"[]", false, 0, 0},
      {"12", false, 0, 0},
      {R"("x")", false, 0, 0},
      {"{", false, 0, 0},
      {"{} {}", false, 0, 0},
      {" ", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = decodeEventsSinceRequest(c.raw);
    ASSERT_EQ(r.ok(), c.ok) << "params " << c.raw;
    if (c.ok) {
      EXPECT_EQ(r->cursor, c.cursor) << c.raw;
      EXPECT_EQ(r->limit, c.limit) << c.raw;
    } else {
      EXPECT_EQ(r.error().message, "bad events params") << c.raw;
      // The message is the same for every bad input, so the cause is what still carries the
      // particular reason.
      EXPECT_TRUE(r.error().cause != nullptr) << c.raw;
    }
  }
}

// ---- sharing the file

TEST_F(EventStoreTest, TheSqliteToolReadsTheHistoryWhileTheStoreIsOpenAndWriting) {
  if (test::run({"sh", "-c", "command -v sqlite3"}).status != 0) {
    GTEST_SKIP() << "sqlite3 command-line tool not installed";
  }
  recordEventForPeer(*store, CancelToken(), "", "companion.started", "info",
                     "Companion daemon started", JSON{{"version", "0.3"}});
  CompanionEvent scan = event("scan.tcp", "peer-a");
  scan.createdAt = WallTime{1773480413, 500'000'000, 0};
  scan.summary = "Companion scanned 10.0.0.1: 2 open ports";
  insertOK(scan);
  // Another process holds the write lock, as the store does mid-insert.
  RawDb writer(path);
  // BEGIN IMMEDIATE takes the write lock at once rather than at the first write. In WAL mode this
  // does not block readers, which is what the tool's query depends on.
  ASSERT_EQ(writer.exec("BEGIN IMMEDIATE"), "");
  const std::string query =
      "SELECT created_at, kind, severity, summary\nFROM companion_events\nWHERE kind NOT IN "
      "('lan.baseline', 'companion.started', 'lan.snapshot', 'capture.start')\nORDER BY cursor "
      "DESC\nLIMIT 8;";
  auto r = test::run({"sqlite3", "-json", path, query});
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = protocol::parseJSON(r.out);
  ASSERT_TRUE(rows.ok()) << r.out;
  // The start event is filtered out by the query, leaving one row. Parsed values are compared, so
  // the tool's spacing does not matter.
  EXPECT_EQ(*rows, JSON::parse(R"([{"created_at":"2026-03-14T09:26:53.5Z","kind":"scan.tcp",)"
                               R"("severity":"info",)"
                               R"("summary":"Companion scanned 10.0.0.1: 2 open ports"}])"));
  ASSERT_EQ(writer.exec("COMMIT"), "");
  // The store still pages after the tool has come and gone.
  EXPECT_EQ(sinceOK("peer-a", 0, 0).events.size(), 2u);
}

// ---- concurrency

TEST_F(EventStoreTest, ReadersAreNotHeldUpByAPendingWrite) {
  for (int i = 0; i < 3; ++i) insertOK(event("lan.delta"));
  // Another process holds the write lock, so the store's insert waits inside
  // its busy timeout while keeping the store's writer connection.
  RawDb locker(path);
  // The lock stays held until the COMMIT near the end. Everything in between has to finish within
  // the insert's five-second busy timeout, or the insert gives up and insertOk stays false.
  ASSERT_EQ(locker.exec("BEGIN IMMEDIATE"), "");
  std::atomic<bool> insertDone{false};
  std::atomic<bool> insertOk{false};
  std::thread writer([&] {
    auto r = store->insert(CancelToken(), event("scan.tcp"));
    // Stored before insertDone, so whoever sees the insert as done also sees its result.
    insertOk = r.ok();
    insertDone = true;
  });
  // Waits until the insert really holds the writer connection. Without this the readers might
  // finish before it starts and prove nothing.
  ASSERT_TRUE(eventually([&] { return store->writersBusy() == 1; }));

  std::atomic<int> pages{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        auto r = store->since(CancelToken(), "p", 0, 0);
        // Three rows, not four: the waiting insert has not been committed and must not be visible.
        if (r.ok() && r->events.size() == 3) {
          ++pages;
        } else {
          ++failures;
        }
      }
    });
  }
  for (auto& t : readers) t.join();
  // Every read finished while the write was still waiting for its lock.
  EXPECT_FALSE(insertDone.load());
  // Six threads with 20 reads each.
  EXPECT_EQ(pages.load(), 120);
  EXPECT_EQ(failures.load(), 0);

  // Other writers waiting for the writer connection give up when their token
  // is cancelled or their deadline passes, not when the pending write ends.
  {
    CancelSource quit;
    std::string err;
    std::thread second([&] {
      auto r = store->insert(quit.token(), event("trace.udp"));
      err = r.ok() ? "no error" : r.error().message;
    });
    // The second insert must already be queued. If it were cancelled earlier, it could stop at the
    // check made on entry, and the wait itself would go untested.
    ASSERT_TRUE(eventually([&] { return store->writersWaiting() == 1; }));
    quit.cancel();
    second.join();
    // err is written by the other thread and read only after join, which orders the two accesses.
    EXPECT_EQ(err, "context canceled");
  }
  {
    // 200 ms is far below the five-second busy timeout, so this insert can only end through its
    // own deadline while the first one is still pending.
    CancelSource brief(CancelToken(),
                       std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    auto r = store->insert(brief.token(), event("trace.udp"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "context deadline exceeded");
  }
  EXPECT_FALSE(insertDone.load());

  ASSERT_EQ(locker.exec("COMMIT"), "");
  writer.join();
  EXPECT_TRUE(insertOk.load());
  // The three initial rows and the delayed insert. The two abandoned inserts left nothing.
  EXPECT_EQ(sinceOK("p", 0, 0).events.size(), 4u);
}

TEST_F(EventStoreTest, ConcurrentWritersAndReadersSeeAGaplessPrefix) {
  constexpr int kWriters = 4, kPerWriter = 25;
  std::atomic<bool> writing{true};
  std::atomic<int> badPages{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      int64_t cursor = 0;
      for (;;) {
        // Read before the query on purpose. If the flag were read afterwards, the last rows could
        // be committed between an empty page and the flag going false, and the reader would leave
        // without seeing them.
        bool stillWriting = writing;
        auto r = store->since(CancelToken(), "p", cursor, 7);
        if (!r.ok()) {
          ++badPages;
          return;
        }
        if (r->events.empty() && !stillWriting) return;
        for (const auto& e : r->events) {
          // All events here are global, so each reader should see every cursor in turn. A gap
          // means that a higher cursor became visible first, and a client paging by nextCursor
          // would lose the lower row for good.
          if (e.cursor != cursor + 1) ++badPages;  // a later row seen before an earlier one
          cursor = e.cursor;
        }
      }
    });
  }
  std::vector<std::thread> writers;
  std::atomic<int> inserted{0};
  for (int t = 0; t < kWriters; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < kPerWriter; ++i) {
        if (store->insert(CancelToken(), event("lan.delta")).ok()) ++inserted;
      }
    });
  }
  for (auto& t : writers) t.join();
  // Cleared only after all writers have joined, so a reader that sees false knows that its next
  // page covers every row.
  writing = false;
  for (auto& t : readers) t.join();
  EXPECT_EQ(inserted.load(), kWriters * kPerWriter);
  EXPECT_EQ(badPages.load(), 0);
  RawDb db(path);
  // Four writers with 25 rows each: 100 different ids and a highest cursor of 100 mean that no id
  // collided and no cursor was skipped.
  EXPECT_EQ(db.one("SELECT count(DISTINCT id) || '/' || max(cursor) FROM companion_events"),
            "100/100");
}

}  // namespace
}  // namespace tessivar
