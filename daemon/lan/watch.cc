#include "daemon/lan/watch.h"

#include "base/recover_task.h"

#include <exception>

#include "base/log.h"
#include "protocol/event_table.h"

namespace tessivar {
namespace {

using Clock = std::chrono::steady_clock;

protocol::JSON neighborArray(const std::vector<LANNeighbor>& items) {
  protocol::JSON a = protocol::JSON::array();
  for (const auto& n : items) a.push_back(n.toJSON());
  return a;
}

void appendMissing(const LANNeighborSet& from, const LANNeighborSet& other,
                   std::vector<LANNeighbor>& out) {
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
              const LANSnapshotFn& snapshot, const LANRecordFn& record) {
  std::optional<LANNeighborSet> previous;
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
void watcherTask(CancelToken token, std::chrono::nanoseconds interval, LANSnapshotFn snapshot,
                 LANRecordFn record) noexcept {
  recoverTask("lan watcher", [&] { runTicks(token, interval, snapshot, record); });
}

}  // namespace

protocol::JSON LANNeighborDelta::toJSON() const {
  protocol::JSON j = protocol::JSON::object();
  if (!added.empty()) j["added"] = neighborArray(added);
  if (!removed.empty()) j["removed"] = neighborArray(removed);
  j["current"] = current;
  return j;
}

std::string lanNeighborKey(const LANNeighbor& n) {
  return n.family + "|" + n.ip + "|" + n.hardwareAddr + "|" + n.interface;
}

LANNeighborSet buildLANNeighborSet(const std::vector<LANNeighbor>& neighbors) {
  LANNeighborSet set;
  for (const auto& n : neighbors) {
    if (n.ip.empty()) continue;
    set.insert_or_assign(lanNeighborKey(n), n);
  }
  return set;
}

LANNeighborDelta diffLANNeighbors(const LANNeighborSet& previous, const LANNeighborSet& next) {
  LANNeighborDelta d;
  appendMissing(next, previous, d.added);
  appendMissing(previous, next, d.removed);
  d.current = static_cast<int64_t>(next.size());
  return d;
}

std::string lanDeltaSummary(const std::vector<LANNeighbor>& added,
                            const std::vector<LANNeighbor>& removed, int64_t /*current*/) {
  size_t n = added.size(), m = removed.size();
  if (n > 0 && m > 0) {
    return "Companion saw LAN neighbor changes: +" + std::to_string(n) + " / -" + std::to_string(m);
  }
  if (n > 0) return "Companion saw " + std::to_string(n) + " new LAN neighbor" + plural(n);
  return "Companion saw " + std::to_string(m) + " LAN neighbor" + plural(m) + " leave";
}

std::optional<LANWatchEvent> lanWatchTick(std::optional<LANNeighborSet>& previous,
                                          const LANSnapshotResult& snapshot) {
  LANNeighborSet next = buildLANNeighborSet(snapshot.neighbors);
  if (!previous) {
    protocol::JSON payload = protocol::JSON::object();
    payload["interfaces"] = static_cast<int64_t>(snapshot.interfaces.size());
    payload["neighbors"] = static_cast<int64_t>(next.size());
    previous = std::move(next);
    return LANWatchEvent{std::string(protocol::event_kind::kLANBaseline), "info",
                         "Companion watcher baseline captured", std::move(payload)};
  }
  LANNeighborDelta d = diffLANNeighbors(*previous, next);
  previous = std::move(next);
  if (d.added.empty() && d.removed.empty()) return std::nullopt;
  return LANWatchEvent{std::string(protocol::event_kind::kLANDelta), "info",
                       lanDeltaSummary(d.added, d.removed, d.current), d.toJSON()};
}

std::chrono::nanoseconds effectiveLANWatchInterval(std::chrono::nanoseconds interval) {
  return interval > std::chrono::nanoseconds::zero() ? interval : kDefaultLANWatchInterval;
}

LANWatcher& LANWatcher::operator=(LANWatcher&& other) noexcept {
  if (this != &other) {
    stop();
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

LANWatcher::~LANWatcher() {
  stop();
}

void LANWatcher::stop() {
  if (stop_) stop_->cancel();
  join();
}

void LANWatcher::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

LANWatcher startLANWatcher(const CancelToken& run, std::chrono::nanoseconds interval,
                           LANSnapshotFn snapshot, LANRecordFn record) {
  LANWatcher w;
  if (!record) return w;
  if (!snapshot) snapshot = lanSnapshot;
  w.stop_.emplace(run);
  w.thread_ = std::thread(watcherTask, w.stop_->token(), effectiveLANWatchInterval(interval),
                          std::move(snapshot), std::move(record));
  return w;
}

}  // namespace tessivar
