// capture.start: the request, the result and the backend behind them. The
// daemon's main picks the backend and hands it to the daemon state: the
// ordinary build's reports capture as unavailable, the capture build's
// captures through libpcap, and tests hand in a scripted one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/result.h"
#include "protocol/rfc3339.h"
#include "protocol/wire_json.h"

namespace tessivar {

inline constexpr int kCaptureMaxDurationSeconds = 60;
inline constexpr int kCaptureMaxPackets = 10000;
inline constexpr int kCaptureMaxSnapshotLength = 4096;

struct CaptureStartRequest {
  std::string interface;
  std::string bpf;
  int durationSeconds = 0;
  int snapshotLength = 0;
  int maxPackets = 0;
};

// Required params: empty text is an error; null gives zero values.
Result<CaptureStartRequest> decodeCaptureStartRequest(std::string_view rawParams);

struct CaptureStartResult {
  bool available = false;
  std::string interface;
  std::string path;
  int64_t packets = 0;
  int64_t bytes = 0;
  protocol::WallTime startedAt;
  protocol::WallTime completedAt;
  double durationSeconds = 0;
  std::optional<protocol::JSON> summary;

  protocol::JSON toJSON() const;
};

class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;
  // Whether this backend can capture here.
  virtual bool available() = 0;
  // One bounded capture; ends early when `ctx` is cancelled.
  virtual Result<CaptureStartResult> start(const CancelToken& ctx,
                                           const CaptureStartRequest& req) = 0;
};

// The ordinary build's backend: never available, and a capture.start it
// answers is a result that says so (not an error), so the call is still
// recorded.
std::unique_ptr<CaptureBackend> makeUnavailableCaptureBackend();

}  // namespace tessivar
