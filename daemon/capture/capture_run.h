// One capture from start to result over any capture system: choose the
// device, open it, install the filter, create the file, then read packets
// until the packet limit, the deadline, a cancellation or an error; every
// packet goes to the file and to the summary accumulator. The libpcap
// backend runs this over libpcap; tests run it over scripted handles.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/cancel.h"
#include "base/result.h"
#include "daemon/capture/capture.h"
#include "daemon/capture/capture_summary.h"
#include "platform/capture_access.h"
#include "protocol/rfc3339.h"

namespace tessivar {

// Names the new capture file (creating and pruning its folder).
using CaptureOutputPathFn = std::function<Result<std::string>(const protocol::WallTime& start)>;

// What a capture saw besides its result, for benchmarks.
struct CaptureRunReport {
  std::optional<platform::CaptureStats> stats;  // the handle's counters when the loop ended
};

Result<CaptureStartResult> runCapture(const CancelToken& ctx, const CaptureStartRequest& req,
                                      platform::CaptureSystem& system,
                                      const CaptureOutputPathFn& outputPath,
                                      CaptureRunReport* report = nullptr);

// A result with CompletedAt now and DurationSeconds from the two times.
CaptureStartResult captureResult(bool available, const std::string& device, const std::string& path,
                                 int64_t packets, int64_t bytes,
                                 const protocol::WallTime& startedAt,
                                 const std::optional<CaptureSummary>& summary);

}  // namespace tessivar
