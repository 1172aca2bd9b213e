// Readable gtest output for the platform layer's records (found by argument lookup).
#pragma once

#include <ostream>

#include "platform/interfaces.h"
#include "platform/neighbors.h"

namespace tessivar::platform {

inline void PrintTo(const Neighbor& n, std::ostream* os) {
  *os << "{ip " << n.ip << ", hw " << n.hardwareAddr << ", if " << n.interface << ", state "
      << n.state << "}";
}

inline void PrintTo(const InterfaceAddress& a, std::ostream* os) {
  *os << a.ip.to_string() << "/" << a.prefixLength;
}

}  // namespace tessivar::platform
