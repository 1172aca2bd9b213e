// The bounds of one capture: defaults for values a request leaves at zero
// or below, maximums that larger values are lowered to, and the fixed
// budgets of the capture call. capabilities.get reports the same maximums.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "daemon/capture/capture.h"

namespace tessivar {

inline constexpr int kCaptureDefaultDurationSeconds = 10;
inline constexpr int kCaptureDefaultPackets = 5000;
inline constexpr int kCaptureDefaultSnapshotLength = 128;
inline constexpr size_t kCaptureMaxFilterLength = 1024;
inline constexpr std::chrono::seconds kCaptureCallBudget{60};
inline constexpr std::chrono::milliseconds kCaptureReadWait{500};
inline constexpr std::chrono::hours kCaptureFileMaxAge{7 * 24};
inline constexpr int64_t kCaptureFolderMaxBytes = 256LL * 1024 * 1024;

// The privilege probe's open parameters.
inline constexpr int kCaptureProbeSnapshotLength = 64;
inline constexpr std::chrono::milliseconds kCaptureProbeReadTimeout{100};

struct CaptureLimits {
  std::chrono::seconds duration{kCaptureDefaultDurationSeconds};
  int maxPackets = kCaptureDefaultPackets;
  int snapshotLength = kCaptureDefaultSnapshotLength;
};

inline CaptureLimits effectiveCaptureLimits(int durationSeconds, int maxPackets,
                                            int snapshotLength) {
  CaptureLimits l;
  if (durationSeconds > 0) {
    l.duration = std::chrono::seconds(durationSeconds > kCaptureMaxDurationSeconds
                                          ? kCaptureMaxDurationSeconds
                                          : durationSeconds);
  }
  if (maxPackets > 0)
    l.maxPackets = maxPackets > kCaptureMaxPackets ? kCaptureMaxPackets : maxPackets;
  if (snapshotLength > 0) {
    l.snapshotLength =
        snapshotLength > kCaptureMaxSnapshotLength ? kCaptureMaxSnapshotLength : snapshotLength;
  }
  return l;
}

}  // namespace tessivar
