// The LAN watcher: keys, the capped diff, summaries, what each tick records,
// and the task itself with a scripted snapshot and a recording fake.
#include "daemon/lan/watch.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/lan_print.h"

namespace tessivar {
namespace {

using namespace std::chrono_literals;

LANNeighbor v4(std::string ip, std::string hw = "", std::string ifname = "en0",
               std::string state = "") {
  return {std::move(ip), std::move(hw), std::move(ifname), "ipv4", "arp", std::move(state)};
}

std::vector<LANNeighbor> many(int n, int from = 0) {
  std::vector<LANNeighbor> out;
  for (int i = from; i < from + n; ++i)
    out.push_back(v4("10.0.0." + std::to_string(i), "2:0:0:0:0:1"));
  return out;
}

LANSnapshotResult snap(std::vector<LANNeighbor> ns, size_t interfaces = 2) {
  LANSnapshotResult r;
  r.interfaces.resize(interfaces);
  r.neighbors = std::move(ns);
  return r;
}

TEST(LanNeighborKey, FamilyIPHardwareInterface) {
  EXPECT_EQ(lanNeighborKey(v4("192.168.1.1", "0:11:22:a:b:c", "en0", "reachable")),
            "ipv4|192.168.1.1|0:11:22:a:b:c|en0");
  EXPECT_EQ(lanNeighborKey({"fe80::1", "", "", "ipv6", "ndp", ""}), "ipv6|fe80::1||");
}

TEST(BuildLANNeighborSet, SkipsEmptyIPAndTheLaterDuplicateWins) {
  auto set = buildLANNeighborSet(
      {v4("10.0.0.1", "", "en0", "stale"), v4(""), v4("10.0.0.1", "", "en0", "reachable")});
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set.begin()->second.state, "reachable");
}

TEST(DiffLANNeighbors, Table) {
  struct Case {
    const char* what;
    std::vector<LANNeighbor> before, after;
    size_t added, removed;
    int64_t current;
  } cases[] = {
      {"nothing changed", many(3), many(3), 0, 0, 3},
      {"state word alone is no change",
       {v4("10.0.0.1", "a", "en0", "stale")},
       {v4("10.0.0.1", "a", "en0", "reachable")},
       0,
       0,
       1},
      {"resolved hardware address is one out, one in",
       {v4("10.0.0.1", "", "en0", "incomplete")},
       {v4("10.0.0.1", "2:0:0:0:0:1", "en0", "reachable")},
       1,
       1,
       1},
      {"25 new, capped at 20", {}, many(25), 20, 0, 25},
      {"30 gone and 22 new, both capped", many(30), many(22, 100), 20, 20, 22},
      {"one in, two out", many(2), many(1, 50), 1, 2, 1},
  };
  for (const auto& c : cases) {
    auto d = diffLANNeighbors(buildLANNeighborSet(c.before), buildLANNeighborSet(c.after));
    EXPECT_EQ(d.added.size(), c.added) << c.what;
    EXPECT_EQ(d.removed.size(), c.removed) << c.what;
    EXPECT_EQ(d.current, c.current) << c.what;
    auto before = buildLANNeighborSet(c.before), after = buildLANNeighborSet(c.after);
    for (const auto& n : d.added) {
      EXPECT_TRUE(after.contains(lanNeighborKey(n)) && !before.contains(lanNeighborKey(n)))
          << c.what;
    }
    for (const auto& n : d.removed) {
      EXPECT_TRUE(before.contains(lanNeighborKey(n)) && !after.contains(lanNeighborKey(n)))
          << c.what;
    }
  }
}

TEST(LanDeltaSummary, ThreeForms) {
  struct Case {
    int added, removed;
    const char* want;
  } cases[] = {
      {1, 0, "Companion saw 1 new LAN neighbor"},
      {3, 0, "Companion saw 3 new LAN neighbors"},
      {20, 0, "Companion saw 20 new LAN neighbors"},
      {0, 1, "Companion saw 1 LAN neighbor leave"},
      {0, 3, "Companion saw 3 LAN neighbors leave"},
      {1, 2, "Companion saw LAN neighbor changes: +1 / -2"},
      {20, 20, "Companion saw LAN neighbor changes: +20 / -20"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lanDeltaSummary(many(c.added), many(c.removed, 100), 0), c.want);
  }
}

TEST(LanNeighborDeltaJson, OmitsEmptyListsKeepsCurrent) {
  LANNeighborDelta d;
  d.current = 0;
  d.removed.push_back(v4("10.0.0.1"));
  auto r = protocol::renderJSON(d.toJSON());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r,
            R"({"removed":[{"ip":"10.0.0.1","interface":"en0","family":"ipv4","source":"arp"}],)"
            R"("current":0})");
}

TEST(LanWatchTick, BaselineThenOnlyChangesAgainstThePreviousTick) {
  std::optional<LANNeighborSet> previous;
  auto ev = lanWatchTick(previous, snap({v4("10.0.0.1"), v4("10.0.0.1"), v4("10.0.0.2")}, 3));
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->kind, "lan.baseline");
  EXPECT_EQ(ev->severity, "info");
  EXPECT_EQ(ev->summary, "Companion watcher baseline captured");
  EXPECT_EQ(ev->payload.dump(), R"({"interfaces":3,"neighbors":2})");

  EXPECT_FALSE(lanWatchTick(previous, snap({v4("10.0.0.2"), v4("10.0.0.1")})).has_value());

  ev = lanWatchTick(previous, snap({v4("10.0.0.1"), v4("10.0.0.2"), v4("10.0.0.3")}));
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->kind, "lan.delta");
  EXPECT_EQ(ev->summary, "Companion saw 1 new LAN neighbor");
  EXPECT_EQ(ev->payload["added"][0]["ip"], "10.0.0.3");
  EXPECT_EQ(ev->payload["current"], 3);
  EXPECT_FALSE(ev->payload.contains("removed"));

  // Compared with the tick before, not with the baseline: .3 stays, so no event.
  EXPECT_FALSE(
      lanWatchTick(previous, snap({v4("10.0.0.1"), v4("10.0.0.2"), v4("10.0.0.3")})).has_value());

  ev = lanWatchTick(previous, snap({}));
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->summary, "Companion saw 3 LAN neighbors leave");
  EXPECT_EQ(ev->payload["current"], 0);
}

TEST(LanWatchTick, EmptyFirstSnapshotIsStillABaseline) {
  std::optional<LANNeighborSet> previous;
  auto ev = lanWatchTick(previous, snap({}, 0));
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->payload.dump(), R"({"interfaces":0,"neighbors":0})");
  ASSERT_TRUE(previous.has_value());
}

TEST(EffectiveLANWatchInterval, NonPositiveMeansFiveMinutes) {
  EXPECT_EQ(effectiveLANWatchInterval(0ns), 5min);
  EXPECT_EQ(effectiveLANWatchInterval(-1s), 5min);
  EXPECT_EQ(effectiveLANWatchInterval(1ns), 1ns);
  EXPECT_EQ(effectiveLANWatchInterval(2h), 2h);
}

// A recorder that the test can wait on.
struct Recorder {
  struct Event {
    std::string kind, severity, summary;
    protocol::JSON payload;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Event> events;

  LANRecordFn fn() {
    return [this](const std::string& k, const std::string& s, const std::string& sum,
                  const protocol::JSON& p) {
      std::lock_guard lk(mu);
      events.push_back({k, s, sum, p});
      cv.notify_all();
    };
  }
  bool waitFor(size_t n, std::chrono::seconds timeout = 10s) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, timeout, [&] { return events.size() >= n; });
  }
  std::vector<Event> snapshot() {
    std::lock_guard lk(mu);
    return events;
  }
};

// Snapshots handed out one per call; past the script the last one repeats.
struct ScriptedSnapshots {
  std::mutex mu;
  std::deque<std::function<Result<LANSnapshotResult>(const CancelToken&)>> script;
  std::function<Result<LANSnapshotResult>(const CancelToken&)> last;
  std::atomic<int> calls{0};

  LANSnapshotFn fn() {
    return [this](const CancelToken& t) {
      ++calls;
      std::function<Result<LANSnapshotResult>(const CancelToken&)> step;
      {
        std::lock_guard lk(mu);
        if (!script.empty()) {
          step = script.front();
          script.pop_front();
          if (script.empty()) last = step;
        } else {
          step = last;
        }
      }
      return step(t);
    };
  }
  void add(std::function<Result<LANSnapshotResult>(const CancelToken&)> f) {
    script.push_back(std::move(f));
  }
  void add(LANSnapshotResult r) {
    add([r](const CancelToken&) -> Result<LANSnapshotResult> { return r; });
  }
};

bool joinsWithin(LANWatcher& w, std::chrono::seconds timeout) {
  auto f = std::async(std::launch::async, [&] { w.join(); });
  return f.wait_for(timeout) == std::future_status::ready;
}

TEST(LanWatcherTask, FailedSnapshotKeepsNoBaselineThenRecordsOnlyChanges) {
  ScriptedSnapshots s;
  s.add([](const CancelToken&) -> Result<LANSnapshotResult> {
    return Error("interfaces: rtnetlink dump: boom");
  });
  s.add(snap({v4("10.0.0.1")}));
  s.add(snap({v4("10.0.0.1", "", "en0", "stale")}));  // state only: nothing recorded
  s.add([](const CancelToken&) -> Result<LANSnapshotResult> { return Error("flaky"); });
  s.add(snap({v4("10.0.0.1"), v4("10.0.0.7", "2:0:0:0:0:7")}));

  Recorder rec;
  CancelSource run;
  testing::internal::CaptureStderr();
  auto w = startLANWatcher(run.token(), 5ms, s.fn(), rec.fn());
  ASSERT_TRUE(w.started());
  ASSERT_TRUE(rec.waitFor(2));
  // A few more ticks of the unchanged last snapshot must record nothing.
  int seen = s.calls.load();
  auto until = std::chrono::steady_clock::now() + 10s;
  while (s.calls.load() < seen + 3 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GE(s.calls.load(), seen + 3);
  run.cancel();
  ASSERT_TRUE(joinsWithin(w, 10s));
  std::string log = testing::internal::GetCapturedStderr();

  auto events = rec.snapshot();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, "lan.baseline");
  EXPECT_EQ(events[0].payload.dump(), R"({"interfaces":2,"neighbors":1})");
  EXPECT_EQ(events[1].kind, "lan.delta");
  EXPECT_EQ(events[1].severity, "info");
  EXPECT_EQ(events[1].summary, "Companion saw 1 new LAN neighbor");
  EXPECT_EQ(events[1].payload["added"][0]["hardwareAddr"], "2:0:0:0:0:7");
  EXPECT_NE(log.find("lan watcher: interfaces: rtnetlink dump: boom"), std::string::npos) << log;
  EXPECT_NE(log.find("lan watcher: flaky"), std::string::npos) << log;
}

TEST(LanWatcherTask, CancelWakesALongWaitAndRecordsNothingMore) {
  ScriptedSnapshots s;
  s.add(snap({v4("10.0.0.1")}));
  s.add(snap({v4("10.0.0.2")}));
  Recorder rec;
  CancelSource run;
  auto w = startLANWatcher(run.token(), 1h, s.fn(), rec.fn());
  ASSERT_TRUE(rec.waitFor(1));
  run.cancel();
  ASSERT_TRUE(joinsWithin(w, 10s));
  EXPECT_EQ(s.calls.load(), 1);
  EXPECT_EQ(rec.snapshot().size(), 1u);
}

TEST(LanWatcherTask, SnapshotInterruptedByShutdownIsNotRecorded) {
  std::promise<void> inSecondTick;
  ScriptedSnapshots s;
  s.add(snap({v4("10.0.0.1")}));
  s.add([&](const CancelToken& t) -> Result<LANSnapshotResult> {
    inSecondTick.set_value();
    t.waitFor(1h);  // a slow snapshot that ends with the run
    return snap({v4("10.0.0.2")});
  });
  Recorder rec;
  CancelSource run;
  auto w = startLANWatcher(run.token(), 1ms, s.fn(), rec.fn());
  inSecondTick.get_future().wait();
  run.cancel();
  ASSERT_TRUE(joinsWithin(w, 10s));
  auto events = rec.snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "lan.baseline");
}

TEST(LanWatcherTask, PanicEndsTheTaskWithALogLine) {
  ScriptedSnapshots s;
  s.add(snap({v4("10.0.0.1")}));
  s.add([](const CancelToken&) -> Result<LANSnapshotResult> {
    throw std::runtime_error("index out of range");
  });
  Recorder rec;
  CancelSource run;
  testing::internal::CaptureStderr();
  auto w = startLANWatcher(run.token(), 1ms, s.fn(), rec.fn());
  // It ends on its own: the run token is still live.
  ASSERT_TRUE(joinsWithin(w, 10s));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(run.token().cancelled());
  EXPECT_EQ(s.calls.load(), 2);
  EXPECT_EQ(rec.snapshot().size(), 1u);
  EXPECT_NE(log.find("lan watcher panic: index out of range"), std::string::npos) << log;
}

TEST(LanWatcherTask, StopEndsItWithoutTheRunToken) {
  ScriptedSnapshots s;
  s.add(snap({}));
  Recorder rec;
  CancelSource run;
  auto w = startLANWatcher(run.token(), 1h, s.fn(), rec.fn());
  ASSERT_TRUE(rec.waitFor(1));
  w.stop();
  EXPECT_FALSE(w.started());
  EXPECT_FALSE(run.token().cancelled());
}

TEST(LanWatcherTask, NothingStartsWithoutARecorder) {
  CancelSource run;
  auto w = startLANWatcher(run.token(), 1ms, nullptr, nullptr);
  EXPECT_FALSE(w.started());
}

}  // namespace
}  // namespace tessivar
