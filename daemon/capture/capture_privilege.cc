#include "daemon/capture/capture_privilege.h"

#include "daemon/capture/capture_limits.h"

namespace tessivar {

bool probeCapturePrivilege(platform::CaptureSystem& system) {
  auto devices = system.listDevices();
  if (!devices) return false;
  for (const auto& d : *devices) {
    auto handle =
        system.openLive(d.name, kCaptureProbeSnapshotLength, false, kCaptureProbeReadTimeout);
    if (handle) return true;  // the handle closes here
  }
  return false;
}

bool CapturePrivilege::available(platform::CaptureSystem& system) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!confirmed_) confirmed_ = probeCapturePrivilege(system);
  return confirmed_;
}

}  // namespace tessivar
