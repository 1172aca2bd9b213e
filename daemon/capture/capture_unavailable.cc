// The ordinary build's capture backend: capture is not available here.
#include "daemon/capture/capture.h"

namespace tessivar {
namespace {

// Each start yields a successful result with `available` false, not an Error, so the caller must
// read that flag to learn that nothing was captured.
class UnavailableCaptureBackend final : public CaptureBackend {
 public:
  bool available() override { return false; }

  Result<CaptureStartResult> start(const CancelToken&, const CaptureStartRequest&) override {
    CaptureStartResult r;
    r.available = false;
    r.startedAt = protocol::nowLocal();
    r.completedAt = protocol::nowLocal();
    // Seconds are subtracted before scaling, which keeps the product small; readings 1,500 ns
    // apart give 0.0000015.
    r.durationSeconds =
        static_cast<double>((r.completedAt.unixSeconds - r.startedAt.unixSeconds) * 1'000'000'000 +
                            (r.completedAt.nanos - r.startedAt.nanos)) /
        1e9;
    return r;
  }
};

}  // namespace

std::unique_ptr<CaptureBackend> makeUnavailableCaptureBackend() {
  return std::make_unique<UnavailableCaptureBackend>();
}

}  // namespace tessivar
