#include "daemon/capture/capture_device.h"

#include <cstring>

#include "base/ip_text.h"
#include "base/text.h"

namespace tessivar {
namespace {

// The IPv4 bytes of a 4-byte or IPv4-mapped 16-byte address, else null.
const uint8_t* ipv4Bytes(const platform::DeviceAddress& a) {
  if (a.len == 4) return a.bytes;
  if (a.len == 16 && std::memcmp(a.bytes, kIPv4MappedPrefix, 12) == 0) return a.bytes + 12;
  return nullptr;
}

bool isPrivateIPv4(const uint8_t* v4) {
  return v4[0] == 10 || (v4[0] == 172 && (v4[1] & 0xF0) == 16) || (v4[0] == 192 && v4[1] == 168);
}

}  // namespace

bool isLinkLocal(const platform::DeviceAddress& addr) {
  if (const uint8_t* v4 = ipv4Bytes(addr)) {
    return (v4[0] == 169 && v4[1] == 254) || (v4[0] == 224 && v4[1] == 0 && v4[2] == 0);
  }
  if (addr.len == 16) {
    return (addr.bytes[0] == 0xfe && (addr.bytes[1] & 0xC0) == 0x80) ||
           (addr.bytes[0] == 0xff && (addr.bytes[1] & 0x0F) == 0x02);
  }
  return false;
}

bool captureDeviceAllowed(const platform::CaptureDeviceInfo& device) {
  for (const platform::DeviceAddress& a : device.addresses) {
    const uint8_t* v4 = ipv4Bytes(a);
    if (v4 == nullptr || v4[0] == 127) continue;
    if (isPrivateIPv4(v4) || isLinkLocal(a)) return true;
  }
  return false;
}

Result<std::string> captureDevice(const std::string& requested, platform::CaptureSystem& system) {
  auto devices = system.listDevices();
  if (!devices) return devices.error();
  if (!requested.empty()) {
    for (const auto& d : *devices) {
      if (d.name != requested) continue;
      if (!captureDeviceAllowed(d)) {
        return Error("capture interface " + quoteGo(requested) +
                     " has no private or link-local IPv4 address");
      }
      return d.name;
    }
    return Error("capture interface " + quoteGo(requested) + " not found");
  }
  for (const auto& d : *devices) {
    if (captureDeviceAllowed(d)) return d.name;
  }
  return Error("no capture interface with private or link-local IPv4 address");
}

}  // namespace tessivar
