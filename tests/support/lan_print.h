// Readable gtest output for the LAN records (found by argument lookup).
#pragma once

#include <ostream>

#include "daemon/lan/lan.h"

namespace tessivar {

inline void PrintTo(const lanNeighbor& n, std::ostream* os) {
  *os << n.toJson().dump();
}
inline void PrintTo(const lanInterface& i, std::ostream* os) {
  *os << i.toJson().dump();
}

}  // namespace tessivar
