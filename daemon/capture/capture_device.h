// Which device a capture may use: only one with a private or link-local
// IPv4 address, so that a phone can never capture on loopback, on an
// IPv6-only link or on a public uplink.
#pragma once

#include <string>

#include "base/result.h"
#include "platform/capture_access.h"

namespace tessivar {

// Link-local unicast (169.254.0.0/16, fe80::/10) or link-local multicast
// (224.0.0.0/24, ff02::/16 whatever the multicast flags).
bool isLinkLocal(const platform::DeviceAddress& addr);

// True when one of the device's addresses is IPv4 (or IPv4-mapped IPv6),
// not loopback, and private (10/8, 172.16/12, 192.168/16) or link-local.
bool captureDeviceAllowed(const platform::CaptureDeviceInfo& device);

// The device named `requested` (exactly), or without a name the first
// allowed one in the system's listing order. Errors: the listing's own,
// "capture interface %q not found", "capture interface %q has no private or
// link-local IPv4 address", "no capture interface with private or
// link-local IPv4 address".
Result<std::string> captureDevice(const std::string& requested, platform::CaptureSystem& system);

}  // namespace tessivar
