#include "daemon/lan/watch.h"

#include "base/recover_task.h"

#include <exception>

#include "base/log.h"

namespace tessivar {
namespace {

using Clock = std::chrono::steady_clock;

protocol::Json neighborArray(const std::vector<lanNeighbor>& items) {
  protocol::Json a = protocol::Json::array();
  for (const auto& n : items) a.push_back(n.toJson());
  return a;
}

void appendMissing(const lanNeighborSet& from, const lanNeighborSet& other,
                   std::vector<lanNeighbor>& out) {
  for (const auto& [key, n] : from) {
    if (out.size() >= kLANDeltaCap) break;
    if (!other.contains(key)) out.push_back(n);
  }
}

std::string plural(size_t n) {
  return n == 1 ? "" : "s";
}

// now + d without overflowing the clock (a very long interval means "never").
Clock::time_point later(Clock::time_point now, std::chrono::nanoseconds d) {
  if (d >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(d);
}

void runTicks(const CancelToken& token, std::chrono::nanoseconds interval,
              const lanSnapshotFn& snapshot, const lanRecordFn& record) {
  std::optional<lanNeighborSet> previous;
  auto tick = [&] {
    auto snap = snapshot(token);
    // Once the run has ended the watcher records nothing more.
    if (token.cancelled()) return;
    if (!snap.ok()) {
      log::line("lan watcher: " + snap.error().message);
      return;
    }
    if (auto ev = lanWatchTick(previous, *snap)) {
      record(ev->kind, ev->severity, ev->summary, ev->payload);
    }
  };

  tick();
  auto next = later(Clock::now(), interval);
  for (;;) {
    auto now = Clock::now();
    if (now < next) {
      // Bounded slices keep the wake-up time representable for huge intervals.
      auto wait = std::min<Clock::duration>(next - now, std::chrono::hours(1));
      if (token.waitFor(wait)) return;
      continue;
    }
    if (token.cancelled()) return;
    tick();
    // A tick longer than the interval skips the ticks it missed.
    now = Clock::now();
    while (next <= now && next != Clock::time_point::max()) next = later(next, interval);
  }
}

// Guards the task as every background task is guarded: an exception that
// escapes ends the task with one log line and never the process.
void watcherTask(CancelToken token, std::chrono::nanoseconds interval, lanSnapshotFn snapshot,
                 lanRecordFn record) noexcept {
  recoverTask("lan watcher", [&] { runTicks(token, interval, snapshot, record); });
}

}  // namespace

protocol::Json lanNeighborDelta::toJson() const {
  protocol::Json j = protocol::Json::object();
  if (!added.empty()) j["added"] = neighborArray(added);
  if (!removed.empty()) j["removed"] = neighborArray(removed);
  j["current"] = current;
  return j;
}

std::string lanNeighborKey(const lanNeighbor& n) {
  return n.family + "|" + n.ip + "|" + n.hardwareAddr + "|" + n.interface;
}

lanNeighborSet buildLANNeighborSet(const std::vector<lanNeighbor>& neighbors) {
  lanNeighborSet set;
  for (const auto& n : neighbors) {
    if (n.ip.empty()) continue;
    set.insert_or_assign(lanNeighborKey(n), n);
  }
  return set;
}

lanNeighborDelta diffLANNeighbors(const lanNeighborSet& previous, const lanNeighborSet& next) {
  lanNeighborDelta d;
  appendMissing(next, previous, d.added);
  appendMissing(previous, next, d.removed);
  d.current = static_cast<int64_t>(next.size());
  return d;
}

std::string lanDeltaSummary(const std::vector<lanNeighbor>& added,
                            const std::vector<lanNeighbor>& removed, int64_t /*current*/) {
  size_t n = added.size(), m = removed.size();
  if (n > 0 && m > 0) {
    return "Companion saw LAN neighbor changes: +" + std::to_string(n) + " / -" + std::to_string(m);
  }
  if (n > 0) return "Companion saw " + std::to_string(n) + " new LAN neighbor" + plural(n);
  return "Companion saw " + std::to_string(m) + " LAN neighbor" + plural(m) + " leave";
}

std::optional<lanWatchEvent> lanWatchTick(std::optional<lanNeighborSet>& previous,
                                          const lanSnapshotResult& snapshot) {
  lanNeighborSet next = buildLANNeighborSet(snapshot.neighbors);
  if (!previous) {
    protocol::Json payload = protocol::Json::object();
    payload["interfaces"] = static_cast<int64_t>(snapshot.interfaces.size());
    payload["neighbors"] = static_cast<int64_t>(next.size());
    previous = std::move(next);
    return lanWatchEvent{"lan.baseline", "info", "Companion watcher baseline captured",
                         std::move(payload)};
  }
  lanNeighborDelta d = diffLANNeighbors(*previous, next);
  previous = std::move(next);
  if (d.added.empty() && d.removed.empty()) return std::nullopt;
  return lanWatchEvent{"lan.delta", "info", lanDeltaSummary(d.added, d.removed, d.current),
                       d.toJson()};
}

std::chrono::nanoseconds effectiveLANWatchInterval(std::chrono::nanoseconds interval) {
  return interval > std::chrono::nanoseconds::zero() ? interval : kDefaultLANWatchInterval;
}

lanWatcher& lanWatcher::operator=(lanWatcher&& other) noexcept {
  if (this != &other) {
    stop();
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

lanWatcher::~lanWatcher() {
  stop();
}

void lanWatcher::stop() {
  if (stop_) stop_->cancel();
  join();
}

void lanWatcher::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

lanWatcher startLANWatcher(const CancelToken& run, std::chrono::nanoseconds interval,
                           lanSnapshotFn snapshot, lanRecordFn record) {
  lanWatcher w;
  if (!record) return w;
  if (!snapshot) snapshot = lanSnapshot;
  w.stop_.emplace(run);
  w.thread_ = std::thread(watcherTask, w.stop_->token(), effectiveLANWatchInterval(interval),
                          std::move(snapshot), std::move(record));
  return w;
}

}  // namespace tessivar
