// Readable gtest output for the LAN records (found by argument lookup).
#pragma once

#include <ostream>

#include "daemon/lan/lan.h"

namespace tessivar {

inline void PrintTo(const LANNeighbor& n, std::ostream* os) {
  *os << n.toJSON().dump();
}
inline void PrintTo(const LANInterface& i, std::ostream* os) {
  *os << i.toJSON().dump();
}

}  // namespace tessivar
