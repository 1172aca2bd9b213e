/*
 * Joins the capture loop to the platform's pcap system behind the `CaptureBackend` interface,
 * adding the shared privilege object and the choice of output path.
 */
#include "daemon/capture/pcap_backend.h"

#include "daemon/capture/capture_output.h"
#include "daemon/capture/capture_privilege.h"
#include "daemon/capture/capture_run.h"
#include "platform/capture_access.h"

namespace tessivar {
namespace {

// Built once, on the first call, which C++ makes thread-safe, then shared by all backends.
CapturePrivilege& processPrivilege() {
  static CapturePrivilege privilege;
  return privilege;
}

class PCAPCaptureBackend final : public CaptureBackend {
 public:
  bool available() override { return processPrivilege().available(platform::pcapCaptureSystem()); }

  Result<CaptureStartResult> start(const CancelToken& ctx,
                                   const CaptureStartRequest& req) override {
    return runCapture(ctx, req, platform::pcapCaptureSystem(),
                      [](const protocol::WallTime& start) { return captureOutputPath(start); });
  }
};

}  // namespace

std::unique_ptr<CaptureBackend> makePCAPCaptureBackend() {
  return std::make_unique<PCAPCaptureBackend>();
}

}  // namespace tessivar
