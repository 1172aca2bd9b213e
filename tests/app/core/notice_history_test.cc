// Where the desktop notices come from: the query through the real sqlite3
// tool against a history the daemon's own event store wrote, the decoding of
// the tool's output, what each read leads to (first run, history made anew,
// rows beyond the read), and the cursor file across restarts.
#include "app/core/notice_history.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "daemon/events/events.h"
#include "daemon/lan/watch.h"

namespace tessivar::app {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/tessivar-notice-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

// sqlite3 -json DB QUERY, as the app runs it; none when it fails.
std::optional<std::string> runSqlite(const fs::path& db, const std::string& query) {
  std::string quoted;
  for (char c : query) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  std::string cmd = "sqlite3 -readonly -json '" + db.string() + "' '" + quoted + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
  if (!p) return std::nullopt;
  std::string out;
  std::array<char, 4096> buf{};
  while (size_t n = std::fread(buf.data(), 1, buf.size(), p.get())) out.append(buf.data(), n);
  int status = ::pclose(p.release());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// A lan.delta as the watcher records it: one neighbour added.
void recordDelta(EventStore& store, const std::string& ip, const std::string& hw) {
  LANNeighborDelta d;
  d.added.push_back({ip, hw, "eth0", "ipv4", "arp", "reachable"});
  d.current = 1;
  recordEventForPeer(store, CancelToken(), "", "lan.delta", "info",
                     lanDeltaSummary(d.added, d.removed, d.current), d.toJSON());
}

TEST(NoticeHistory, QueryReadsTheDaemonsRowsThroughTheTool) {
  TempDir dir;
  const fs::path db = dir.path / "events.sqlite";
  auto opened = openEventStore(db.string());
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EventStore& store = **opened;
  recordEventForPeer(store, CancelToken(), "", "companion.started", "info",
                     "Companion daemon started", protocol::JSON{{"version", "0.3"}});  // 1
  recordEventForPeer(store, CancelToken(), "", "lan.baseline", "info",
                     "Companion watcher baseline captured",
                     protocol::JSON{{"interfaces", 2}, {"neighbors", 1}});  // 2

  // First run: only the newest cursor.
  auto out = runSqlite(db, noticeQuery(std::nullopt));
  ASSERT_TRUE(out);
  EXPECT_EQ(decodeNoticeRead(*out), (NoticeRead{2, 0, {}})) << *out;

  for (int i = 0; i < 3; ++i)
    recordDelta(store, "192.0.2." + std::to_string(30 + i), "0:1b:63:a:b:c");  // 3..5
  recordEventForPeer(store, CancelToken(), "peer-a", "scan.tcp", "info", "Companion scanned x",
                     protocol::JSON{{"target", "x"}});  // 6
  out = runSqlite(db, noticeQuery(3));
  ASSERT_TRUE(out);
  auto read = decodeNoticeRead(*out);
  ASSERT_TRUE(read) << *out;
  EXPECT_EQ(read->newest, 6);
  EXPECT_EQ(read->total, 2);
  ASSERT_EQ(read->rows.size(), 2u);
  EXPECT_EQ(read->rows[0].cursor, 4);
  EXPECT_EQ(read->rows[1].cursor, 5);
  EXPECT_EQ(read->rows[0].payload,
            R"({"added":[{"ip":"192.0.2.31","hardwareAddr":"0:1b:63:a:b:c","interface":"eth0",)"
            R"("family":"ipv4","source":"arp","state":"reachable"}],"current":1})");

  // More deltas than one read takes: the newest, oldest first, and the count of all.
  for (int i = 0; i < kNoticeRowsRead + 5; ++i) recordDelta(store, "192.0.2.99", "00:1b:63:0:0:1");
  out = runSqlite(db, noticeQuery(6));
  ASSERT_TRUE(out);
  read = decodeNoticeRead(*out);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->total, kNoticeRowsRead + 5);
  ASSERT_EQ(read->rows.size(), static_cast<size_t>(kNoticeRowsRead));
  EXPECT_EQ(read->rows.front().cursor, 6 + 5 + 1);
  EXPECT_EQ(read->rows.back().cursor, read->newest);

  // Nothing new: one row that says so.
  out = runSqlite(db, noticeQuery(read->newest));
  ASSERT_TRUE(out);
  EXPECT_EQ(decodeNoticeRead(*out), (NoticeRead{read->newest, 0, {}}));
  ASSERT_TRUE(store.close().ok());
}

TEST(NoticeHistory, DecodingRefusesWhatTheQueryCannotHaveWritten) {
  struct Case {
    std::string output;
    std::optional<NoticeRead> want;
  };
  const Case cases[] = {
      {R"([{"newest":7,"total":0,"cursor":null,"payload":null}])", NoticeRead{7, 0, {}}},
      {R"([{"newest":9,"total":2,"cursor":8,"payload":"{\"added\":[]}"},)"
       R"({"newest":9,"total":2,"cursor":9,"payload":"{}"}])",
       NoticeRead{9, 2, {{8, R"({"added":[]})"}, {9, "{}"}}}},
      {R"([{"newest":9,"total":1,"cursor":9,"payload":null}])", NoticeRead{9, 1, {{9, "{}"}}}},
      {R"([{"newest":"9","total":1,"cursor":9,"payload":"{}"}])", std::nullopt},
      {R"([{"newest":9,"cursor":9,"payload":"{}"}])", std::nullopt},
      {R"([{"newest":9,"total":1,"cursor":"9","payload":"{}"}])", std::nullopt},
      {R"([{"newest":9,"total":1,"cursor":9,"payload":{}}])", std::nullopt},
      {R"([{"newest":9,"total":1,"payload":"{}"}])", std::nullopt},
      {"[]", std::nullopt},
      {"", std::nullopt},
      {"Error: no such table: companion_events", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeNoticeRead(c.output), c.want) << c.output;
}

TEST(NoticeHistory, EachReadLeadsOnFromTheRememberedCursor) {
  const NoticeRead busy{40, 3, {{38, "a"}, {39, "b"}, {40, "c"}}};
  struct Case {
    const char* what;
    std::optional<int64_t> remembered;
    NoticeRead read;
    std::vector<NoticeRow> rows;
    int64_t unread, cursor;
    bool again;
  };
  const Case cases[] = {
      {"first run: nothing told, the newest remembered",
       std::nullopt,
       {12, 0, {}},
       {},
       0,
       12,
       false},
      {"first run on an empty history", std::nullopt, {0, 0, {}}, {}, 0, 0, false},
      {"new rows told, the newest cursor remembered (another kind may be newest)",
       37,
       {41, 3, busy.rows},
       busy.rows,
       0,
       41,
       false},
      {"rows beyond the read are counted", 10, {40, 33, busy.rows}, busy.rows, 30, 40, false},
      {"nothing new", 40, {40, 0, {}}, {}, 0, 40, false},
      {"the history was made anew: read again from its start", 500, {3, 0, {}}, {}, 0, 0, true},
  };
  for (const auto& c : cases) {
    auto step = planNoticeStep(c.remembered, c.read);
    EXPECT_EQ(step.rows, c.rows) << c.what;
    EXPECT_EQ(step.unread, c.unread) << c.what;
    EXPECT_EQ(step.cursor, c.cursor) << c.what;
    EXPECT_EQ(step.readAgain, c.again) << c.what;
  }
}

TEST(NoticeHistory, CursorIsRememberedAcrossRestarts) {
  TempDir dir;
  const fs::path file = dir.path / "notice-cursor";
  // A first run has no file: it starts from the newest row and writes it.
  EXPECT_EQ(readNoticeCursor(file), std::nullopt);
  auto first = planNoticeStep(readNoticeCursor(file), {17, 0, {}});
  ASSERT_TRUE(writeNoticeCursor(file, first.cursor).ok());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next run goes on from there: a row it told of before the restart is
  // not told again, a later one is.
  auto remembered = readNoticeCursor(file);
  EXPECT_EQ(remembered, 17);
  auto next = planNoticeStep(remembered, {19, 1, {{19, "{}"}}});
  EXPECT_EQ(next.rows, (std::vector<NoticeRow>{{19, "{}"}}));
  ASSERT_TRUE(writeNoticeCursor(file, next.cursor).ok());
  auto again = planNoticeStep(readNoticeCursor(file), {19, 0, {}});
  EXPECT_TRUE(again.rows.empty());

  // What the file may hold otherwise counts as no cursor (a first run again).
  for (const char* text :
       {"", "\n", "12x\n", "-4\n", " 12\n", "99999999999999999999\n", "1\n2\n"}) {
    std::ofstream(file, std::ios::trunc) << text;
    EXPECT_EQ(readNoticeCursor(file), std::nullopt) << text;
  }
  std::ofstream(file, std::ios::trunc) << "12";
  EXPECT_EQ(readNoticeCursor(file), 12);
  // A folder in its place: no cursor, and writing fails without harm.
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(readNoticeCursor(file), std::nullopt);
  EXPECT_FALSE(writeNoticeCursor(file, 3).ok());
}

}  // namespace
}  // namespace tessivar::app
