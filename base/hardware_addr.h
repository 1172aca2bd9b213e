// Link-layer (hardware) addresses as text: two lower-case hexadecimal digits
// per byte joined by ":".
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tessivar {

// Empty for no bytes and for an all-zero address (loopback has one), which
// counts as none.
std::string formatHardwareAddr(std::span<const uint8_t> bytes);

}  // namespace tessivar
