// Whether this process may capture: the probe opens devices until one opens
// (small snapshot, not promiscuous, short timeout). A positive answer is kept
// for the rest of the process; a negative one is probed again next time, so
// that rights granted later (a restart as root, file capabilities) show up.
#pragma once

#include <mutex>

#include "platform/capture_access.h"

namespace tessivar {

// True as soon as one listed device opens live; false when none does or the
// listing fails.
bool probeCapturePrivilege(platform::CaptureSystem& system);

// The confirmed-privilege flag with its mutex. The mutex is held while
// probing, so concurrent callers wait for one probe.
class CapturePrivilege {
 public:
  bool available(platform::CaptureSystem& system);

 private:
  std::mutex mu_;
  bool confirmed_ = false;
};

}  // namespace tessivar
