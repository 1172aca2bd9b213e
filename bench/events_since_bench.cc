// Cost of one `events.since` page on a history of 1,000,000 rows.
//
//   mixed:  a quarter of the rows are global, the rest belong to three phones
//           in turn, so the caller sees every second row (the usual case:
//           the LAN watcher's global events dominate the history).
//   sparse: one row in a thousand is global and one in a thousand is the
//           caller's; the page query walks about 250,000 rows to fill 500.
//
// Each call starts at a different cursor spread over the table; "caught up"
// asks past the last row, as a phone that polls without news does.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "base/cancel.h"
#include "daemon/events/events.h"

namespace tessivar {
namespace {

constexpr int64_t kRows = 1'000'000;
constexpr int64_t kPage = 500;

// Who owns row i (0-based); empty means global.
using Owner = std::string (*)(int64_t);
std::string mixedOwner(int64_t i) {
  static const std::string names[] = {"", "peer-a", "peer-b", "peer-c"};
  return names[i % 4];
}
std::string sparseOwner(int64_t i) {
  if (i % 1000 == 0) return "";
  if (i % 1000 == 1) return "peer-a";
  return "peer-" + std::to_string(i % 7 + 10);
}

class History {
 public:
  explicit History(Owner owner) {
    const char* base = getenv("TMPDIR");
    std::string tmpl =
        std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/tessivar-bench-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    dir_ = tmpl;
    std::string path = (dir_ / "events.sqlite").string();
    auto created = openEventStore(path);  // the store makes the schema
    if (!created.ok()) abort();
    (void)(*created)->close();
    fill(path, owner);
    auto s = openEventStore(path);
    if (!s.ok()) abort();
    store_ = std::move(*s);
  }
  ~History() {
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  EventStore& store() { return *store_; }

 private:
  // One transaction of prepared inserts, shaped like the daemon's own rows.
  static void fill(const std::string& path, Owner owner) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous = OFF; BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO companion_events (id, created_at, kind, severity, summary, "
                       "payload_json, source, peer_id) VALUES (?, ?, ?, 'info', ?, ?, "
                       "'tessivard', ?)",
                       -1, &st, nullptr);
    char id[40], created[40];
    for (int64_t i = 0; i < kRows; ++i) {
      std::string peer = owner(i);
      snprintf(id, sizeof id, "00000000-0000-4000-8000-%012lld", static_cast<long long>(i));
      snprintf(created, sizeof created, "2026-03-14T09:%02lld:%02lld.%lldZ",
               static_cast<long long>(i / 60 % 60), static_cast<long long>(i % 60),
               static_cast<long long>(i % 999 + 1));
      bool global = peer.empty();
      sqlite3_bind_text(st, 1, id, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, created, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 3, global ? "lan.delta" : "scan.tcp", -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 4,
                        global ? "Companion watcher saw 1 new neighbor"
                               : "Companion scanned 192.168.1.20: 3 open ports",
                        -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 5,
                        global ? R"({"added":[{"ip":"192.168.1.40","mac":"02:00:00:00:00:40"}]})"
                               : R"({"target":"192.168.1.20","open":[22,80,443],"closed":97})",
                        -1, SQLITE_STATIC);
      if (global) {
        sqlite3_bind_null(st, 6);
      } else {
        sqlite3_bind_text(st, 6, peer.c_str(), -1, SQLITE_TRANSIENT);
      }
      if (sqlite3_step(st) != SQLITE_DONE) abort();
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) abort();
    sqlite3_close(db);
  }

  std::filesystem::path dir_;
  std::unique_ptr<EventStore> store_;
};

History& mixed() {
  static History h(mixedOwner);
  return h;
}
History& sparse() {
  static History h(sparseOwner);
  return h;
}

// Start cursors spread over the table, far enough from the end for a full page.
int64_t startCursor(int64_t n, int64_t span) {
  return static_cast<int64_t>((static_cast<uint64_t>(n) * 2654435761u) %
                              static_cast<uint64_t>(span));
}

void runPages(benchmark::State& state, History& h, int64_t span) {
  CancelToken token;
  int64_t n = 0;
  size_t rows = 0;
  for (auto _ : state) {
    auto page = h.store().since(token, "peer-a", startCursor(n++, span), kPage);
    if (!page.ok()) {
      state.SkipWithError(page.error().message.c_str());
      return;
    }
    rows += page->events.size();
    benchmark::DoNotOptimize(page->nextCursor);
  }
  state.counters["rows/call"] = static_cast<double>(rows) / static_cast<double>(n);
  state.SetItemsProcessed(static_cast<int64_t>(rows));
}

void BM_SinceMixed500(benchmark::State& state) {
  runPages(state, mixed(), kRows - 2 * kPage);
}

void BM_SinceSparse500(benchmark::State& state) {
  runPages(state, sparse(), kRows - 300'000);
}

void BM_SinceCaughtUp(benchmark::State& state) {
  History& h = mixed();
  CancelToken token;
  for (auto _ : state) {
    auto page = h.store().since(token, "peer-a", kRows, kPage);
    if (!page.ok() || !page->events.empty()) {
      state.SkipWithError("caught-up page not empty");
      return;
    }
  }
}

// The page as the phone receives it: query, wire record and JSON text.
void BM_SinceMixed500ToWire(benchmark::State& state) {
  History& h = mixed();
  CancelToken token;
  int64_t n = 0;
  for (auto _ : state) {
    auto page = h.store().since(token, "peer-a", startCursor(n++, kRows - 2 * kPage), kPage);
    if (!page.ok()) {
      state.SkipWithError(page.error().message.c_str());
      return;
    }
    auto json = page->toJSON();
    auto text = json.ok() ? protocol::renderJSON(*json) : Result<std::string>(json.error());
    if (!text.ok()) {
      state.SkipWithError(text.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(text->size());
  }
}

BENCHMARK(BM_SinceMixed500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SinceMixed500ToWire)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SinceSparse500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SinceCaughtUp)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessivar

BENCHMARK_MAIN();
