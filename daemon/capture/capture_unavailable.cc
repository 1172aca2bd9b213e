// The ordinary build's capture backend: capture is not available here. The
// result says so without an error, so the call is still recorded.
#include "daemon/capture/capture.h"

namespace tessivar {

bool captureBackendAvailable() {
  return false;
}

Result<CaptureStartResult> startCapture(const CancelToken&, const CaptureStartRequest&) {
  CaptureStartResult r;
  r.available = false;
  r.startedAt = protocol::nowLocal();
  r.completedAt = protocol::nowLocal();
  r.durationSeconds =
      static_cast<double>((r.completedAt.unixSeconds - r.startedAt.unixSeconds) * 1'000'000'000 +
                          (r.completedAt.nanos - r.startedAt.nanos)) /
      1e9;
  return r;
}

}  // namespace tessivar
