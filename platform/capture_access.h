// Capture access: the devices a live capture can open, and a live capture
// handle that waits for packets without blocking for ever. The capture build
// gets these from libpcap (platform/linux/pcap_capture.cc); tests drive the
// capture loop through their own implementations of the same interfaces.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace tessivar::platform {

// One address of a device: 4 bytes (IPv4), 16 bytes (IPv6), or 0 for an
// address of another family.
struct DeviceAddress {
  uint8_t len = 0;
  uint8_t bytes[16] = {};
};

struct CaptureDeviceInfo {
  std::string name;
  std::string description;
  uint32_t flags = 0;
  std::vector<DeviceAddress> addresses;
};

// One captured packet; `data` holds `capturedLength` bytes and stays valid
// until the handle's next read.
struct CapturedPacket {
  int64_t seconds = 0;
  int64_t micros = 0;
  uint32_t capturedLength = 0;
  uint32_t wireLength = 0;
  const uint8_t* data = nullptr;
};

enum class CaptureRead { packet, timeout, error };

// The capture library's counters for one handle.
struct CaptureStats {
  uint64_t received = 0;
  uint64_t dropped = 0;           // no room in the capture buffer
  uint64_t interfaceDropped = 0;  // dropped by the interface or its driver
};

class CaptureHandle {
 public:
  virtual ~CaptureHandle() = default;
  // The link-layer type of the open device.
  virtual int linkType() const = 0;
  // Compiles `expression` (optimised, with the device's network mask when it
  // is known) and installs it; the capture library's error text on failure.
  virtual Status setFilter(const std::string& expression) = 0;
  // The next packet; when none is waiting, waits up to `wait` for one (or
  // until wake()), tries once more and reports a timeout. `error` gets the
  // capture library's text for CaptureRead::error.
  virtual CaptureRead next(std::chrono::milliseconds wait, CapturedPacket& out,
                           std::string& error) = 0;
  // Ends a wait in next() early; safe from any thread.
  virtual void wake() = 0;
  // The counters so far, when the capture library keeps them.
  virtual std::optional<CaptureStats> stats() { return std::nullopt; }
};

class CaptureSystem {
 public:
  virtual ~CaptureSystem() = default;
  // Devices in the capture library's order; its error text on failure.
  virtual Result<std::vector<CaptureDeviceInfo>> listDevices() = 0;
  // A live capture with the snapshot length, promiscuous flag and read
  // timeout; the capture library's error text on failure.
  virtual Result<std::unique_ptr<CaptureHandle>> openLive(
      const std::string& device, int snapshotLength, bool promiscuous,
      std::chrono::milliseconds readTimeout) = 0;
};

// libpcap's capture access (only in the capture build).
CaptureSystem& pcapCaptureSystem();

}  // namespace tessivar::platform
