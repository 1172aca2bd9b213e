// The LAN watcher: one background task that takes a LAN snapshot at once and
// then once per interval, keeps the neighbour set of the last successful
// snapshot, and records one global "lan.baseline" event for the first set and
// one "lan.delta" event whenever a later set differs from the one before it.
//
// The decisions (keys, diff with its caps, summary text, what a tick records)
// are pure functions below; the task only adds the timer, the cancellation and
// the panic guard.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"
#include "daemon/lan/lan.h"
#include "protocol/wire_json.h"

namespace tessivar {

// At most this many neighbours in each list of a delta.
inline constexpr size_t kLANDeltaCap = 20;
// The interval used when the one given is zero or negative.
inline constexpr std::chrono::nanoseconds kDefaultLANWatchInterval = std::chrono::minutes(5);

// The payload of a "lan.delta" event.
struct LANNeighborDelta {
  std::vector<LANNeighbor> added;    // omitted when empty
  std::vector<LANNeighbor> removed;  // omitted when empty
  int64_t current = 0;               // keys in the new set, uncapped

  protocol::JSON toJSON() const;
};

// family|ip|hardwareAddr|interface; state and source are not part of it.
std::string lanNeighborKey(const LANNeighbor& n);

// Neighbour set keyed as above; entries without IP text are left out and
// entries with the same key collapse, the later one winning.
using LANNeighborSet = std::map<std::string, LANNeighbor>;
LANNeighborSet buildLANNeighborSet(const std::vector<LANNeighbor>& neighbors);

// Added (in `next`, not in `previous`) and removed (the reverse), each capped
// at kLANDeltaCap, and the key count of `next`.
LANNeighborDelta diffLANNeighbors(const LANNeighborSet& previous, const LANNeighborSet& next);

// The summary text of a "lan.delta" event (counts after capping).
std::string lanDeltaSummary(const std::vector<LANNeighbor>& added,
                            const std::vector<LANNeighbor>& removed, int64_t current);

// One event the watcher asks to record (global: no peer).
struct LANWatchEvent {
  std::string kind;
  std::string severity;
  std::string summary;
  protocol::JSON payload;
};

// One successful tick: updates `previous` to the snapshot's set and returns
// the event to record, if any (the baseline on the first tick, a delta when
// the set changed).
std::optional<LANWatchEvent> lanWatchTick(std::optional<LANNeighborSet>& previous,
                                          const LANSnapshotResult& snapshot);

// `interval`, or 5 minutes when it is zero or negative.
std::chrono::nanoseconds effectiveLANWatchInterval(std::chrono::nanoseconds interval);

using LANSnapshotFn = std::function<Result<LANSnapshotResult>(const CancelToken&)>;
using LANRecordFn = std::function<void(const std::string& kind, const std::string& severity,
                                       const std::string& summary, const protocol::JSON& payload)>;

// The running watcher task. Ends when the run token ends or after a panic;
// stop() (and the destructor) also end it, then wait for the task.
class LANWatcher {
 public:
  LANWatcher() = default;
  LANWatcher(LANWatcher&&) noexcept = default;
  LANWatcher& operator=(LANWatcher&& other) noexcept;
  ~LANWatcher();

  // Whether a task was started and has not been waited for yet.
  bool started() const { return thread_.joinable(); }
  // Ends the task (no tick starts after this) and waits for it.
  void stop();
  // Waits for the task to end on its own (run token ended, or a panic).
  void join();

 private:
  friend LANWatcher startLANWatcher(const CancelToken&, std::chrono::nanoseconds, LANSnapshotFn,
                                    LANRecordFn);
  std::optional<CancelSource> stop_;
  std::thread thread_;
};

// Starts the watcher task and returns at once. `snapshot` defaults to
// lanSnapshot; `record` records a global event (without it nothing starts).
// The task ticks at once, then every effectiveLANWatchInterval(interval),
// until `run` ends. A failed snapshot is logged as "lan watcher: <error>" and
// keeps the previous set; an exception escaping a tick ends the task with
// "lan watcher panic: <what>" while the process goes on.
LANWatcher startLANWatcher(const CancelToken& run, std::chrono::nanoseconds interval,
                           LANSnapshotFn snapshot, LANRecordFn record);

}  // namespace tessivar
