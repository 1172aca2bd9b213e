// The libpcap capture backend of the capture build: capture is available
// once this process has shown that it can open a device, and a capture runs
// the capture loop over libpcap with captures written to the user's cache
// folder. Only the capture build links this; the ordinary build links the
// backend that reports capture unavailable.
#pragma once

#include "base/cancel.h"
#include "daemon/capture/capture.h"
#include "protocol/result.h"

namespace tessivar {

class PCAPCaptureBackend {
 public:
  // Uses the process-wide confirmed-privilege flag.
  static bool available();
  static Result<CaptureStartResult> start(const CancelToken& ctx, const CaptureStartRequest& req);
};

}  // namespace tessivar
