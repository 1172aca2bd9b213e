// The digest's query, run as the app runs it (the sqlite3 tool, JSON output)
// on an events.sqlite that the daemon's own code wrote: its event store, the
// start-up event, the LAN watcher's baseline and deltas, and the scan and
// capture methods through dispatch. A table, column or kind that drifts on
// either side shows here as rows missing, wrong or too many.
#include <gtest/gtest.h>

#include "app/core/digest.h"
#include "daemon/lan/watch.h"
#include "daemon/rpc/dispatch.h"
#include "daemon/startup/startup_events.h"
#include "platform/child_process.h"
#include "protocol/config_files.h"
#include "tests/support/daemon_state.h"
#include "tests/support/tcp_services.h"

namespace tessivar::app {
namespace {

using Row = CompanionDigestSnapshot::Row;

// A LAN snapshot with these neighbours on one interface.
LANSnapshotResult lanWith(const std::vector<std::string>& ips) {
  LANSnapshotResult s;
  s.interfaces.push_back(LANInterface{});
  for (const auto& ip : ips) {
    s.neighbors.push_back(LANNeighbor{ip, "02:00:00:00:00:01", "eth0x", "ipv4", "arp", ""});
  }
  return s;
}

// The daemon's events as it records them, oldest first: its start, the
// watcher's baseline and then `deltas` changes (a neighbour comes, goes,
// comes...), a capture with the ordinary build's backend and a scan of a
// loopback service, both by a paired phone.
struct RecordedHistory {
  test::TestDaemonState state{[](protocol::DaemonOptions& o) {
    o.allowCapture = true;
    o.allowLoopbackScan = true;
  }};
  Peer phone;

  explicit RecordedHistory(int deltas) {
    DaemonState& s = *state;
    phone.id = std::string(32, 'a');
    EXPECT_TRUE(s.peers.put(phone.id, "", std::string(43, 'A') + "=", protocol::nowLocal()).ok());
    recordCompanionStarted(s);
    std::optional<LANNeighborSet> previous;
    for (int i = 0; i <= deltas; ++i) {
      // The first tick is the baseline.
      std::vector<std::string> ips = {"192.0.2.10"};
      if (i % 2 == 1) ips.push_back("192.0.2.11");
      auto ev = lanWatchTick(previous, lanWith(ips));
      EXPECT_TRUE(ev.has_value()) << "tick " << i;
      if (ev) s.recordEvent(CancelToken(), ev->kind, ev->severity, ev->summary, ev->payload);
    }
    auto capture =
        dispatchRPC(s, defaultMethodTable(), CancelToken(), phone, "capture.start", "{}");
    EXPECT_TRUE(capture.ok()) << capture.error().message;
    test::TCPService service(test::listenTCP("127.0.0.1", 0), test::greetThenWait("220 ready\r\n"));
    auto scan =
        dispatchRPC(s, defaultMethodTable(), CancelToken(), phone, "scan.tcp",
                    R"({"target":"127.0.0.1","ports":[)" + std::to_string(service.port()) + "]}");
    EXPECT_TRUE(scan.ok()) << scan.error().message;
  }

  std::filesystem::path database() const {
    return std::filesystem::path(state.options().config) / protocol::kEventsFile;
  }

  // Every kind in the table, in cursor order, through the store the phones page with.
  std::vector<std::string> kinds() const {
    auto page = (*state).events.since(CancelToken(), phone.id, 0, 100);
    EXPECT_TRUE(page.ok());
    std::vector<std::string> out;
    if (page.ok()) {
      for (const auto& e : page->events) out.push_back(e.kind);
    }
    return out;
  }
};

// What the app's digest loader runs: sqlite3 -json DATABASE QUERY.
std::string runDigestQuery(const std::filesystem::path& database) {
  // The tool would make an empty database where none is.
  EXPECT_TRUE(std::filesystem::exists(database)) << database;
  auto tool = platform::findExecutable("sqlite3");
  if (!tool) {
    ADD_FAILURE() << "no sqlite3 on PATH (scripts/install-deps installs it)";
    return {};
  }
  platform::ChildCommand command;
  command.program = *tool;
  command.args = {"-json", database.string(), digestQuery()};
  command.out.capture = true;
  command.err.capture = true;
  command.timeLimit = std::chrono::seconds(10);
  auto r = platform::runChild(CancelToken(), command);
  if (!r.ok()) {
    ADD_FAILURE() << r.error().message;
    return {};
  }
  EXPECT_TRUE(r->success()) << r->failureText() << ": " << r->err;
  return r->out;
}

TEST(DigestQuery, ShowsTheNoteworthyEventsTheDaemonRecordedNewestFirst) {
  RecordedHistory h(2);
  // What the daemon wrote: routine events among the noteworthy ones.
  EXPECT_EQ(h.kinds(), (std::vector<std::string>{"companion.started", "lan.baseline", "lan.delta",
                                                 "lan.delta", "capture.start", "scan.tcp"}));

  const std::string output = runDigestQuery(h.database());
  auto rows = decodeDigestRows(output);
  ASSERT_TRUE(rows.has_value()) << output;
  ASSERT_EQ(rows->size(), 3u) << output;
  EXPECT_EQ((*rows)[0].kind, "scan.tcp");
  EXPECT_EQ((*rows)[0].summary, "Companion scanned 127.0.0.1: 1 open ports");
  EXPECT_EQ((*rows)[1].kind, "lan.delta");
  EXPECT_EQ((*rows)[1].summary, "Companion saw 1 LAN neighbor leave");
  EXPECT_EQ((*rows)[2].kind, "lan.delta");
  EXPECT_EQ((*rows)[2].summary, "Companion saw 1 new LAN neighbor");
  for (const Row& r : *rows) {
    EXPECT_EQ(r.severity, "info");
    // The stored time is one the digest reads as a time.
    EXPECT_TRUE(parseInternetDateTime(r.createdAt).has_value()) << r.createdAt;
  }
  auto snap = digestSnapshot(true, output);
  EXPECT_EQ(snap.title, "3 recent companion updates");
  EXPECT_EQ(snap.detail, (*rows)[0].summary);
}

TEST(DigestQuery, KeepsTheEightNewest) {
  RecordedHistory h(9);
  auto rows = decodeDigestRows(runDigestQuery(h.database()));
  ASSERT_TRUE(rows.has_value());
  // The scan, then the seven newest of the nine deltas, newest first: the
  // odd ones brought the neighbour, the even ones saw it leave.
  std::vector<std::string> got;
  for (const Row& r : *rows) got.push_back(r.kind + ": " + r.summary);
  const std::string came = "lan.delta: Companion saw 1 new LAN neighbor";
  const std::string left = "lan.delta: Companion saw 1 LAN neighbor leave";
  EXPECT_EQ(got, (std::vector<std::string>{"scan.tcp: Companion scanned 127.0.0.1: 1 open ports",
                                           came, left, came, left, came, left, came}));
}

}  // namespace
}  // namespace tessivar::app
