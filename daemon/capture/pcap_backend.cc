#include "daemon/capture/pcap_backend.h"

#include "daemon/capture/capture_output.h"
#include "daemon/capture/capture_privilege.h"
#include "daemon/capture/capture_run.h"
#include "platform/capture_access.h"

namespace tessivar {
namespace {

CapturePrivilege& processPrivilege() {
  static CapturePrivilege privilege;
  return privilege;
}

}  // namespace

bool PCAPCaptureBackend::available() {
  return processPrivilege().available(platform::pcapCaptureSystem());
}

Result<CaptureStartResult> PCAPCaptureBackend::start(const CancelToken& ctx,
                                                     const CaptureStartRequest& req) {
  return runCapture(ctx, req, platform::pcapCaptureSystem(),
                    [](const protocol::WallTime& start) { return captureOutputPath(start); });
}

// The capture seam of the daemon, answered by this backend.
bool captureBackendAvailable() {
  return PCAPCaptureBackend::available();
}

Result<CaptureStartResult> startCapture(const CancelToken& ctx, const CaptureStartRequest& req) {
  return PCAPCaptureBackend::start(ctx, req);
}

}  // namespace tessivar
