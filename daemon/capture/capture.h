// capture.start: the request, the result and the backend behind them. The
// ordinary build's backend reports capture as unavailable; the capture
// build links the libpcap backend instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "protocol/result.h"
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

// Whether this build's capture backend can capture here.
bool captureBackendAvailable();
Result<CaptureStartResult> startCapture(const CancelToken& ctx, const CaptureStartRequest& req);

}  // namespace tessivar
