// The libpcap capture backend of the capture build: capture is available
// once this process has shown that it can open a device, and a capture runs
// the capture loop over libpcap with captures written to the user's cache
// folder. Only the capture build's main makes one.
#pragma once

#include <memory>

#include "daemon/capture/capture.h"

namespace tessivar {

// Uses the process-wide confirmed-privilege flag, so every backend it makes
// shares what the first successful probe showed.
std::unique_ptr<CaptureBackend> makePCAPCaptureBackend();

}  // namespace tessivar
