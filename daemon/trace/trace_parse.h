// Reading one line of traceroute's numeric output into a hop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/wire_json.h"

namespace tessivar {

// One hop line of the program's output.
struct TraceHop {
  int64_t ttl = 0;
  std::string addr;        // the first address on the line, as printed; may be empty
  double rttMillis = 0;    // the smallest round-trip time on the line; 0 when none
  bool responded = false;  // an address was found on the line

  protocol::JSON toJSON() const;
  bool operator==(const TraceHop&) const = default;
};

// The hop on a hop line; nullopt for any other line (headers, continuation
// lines, garbage).
std::optional<TraceHop> parseTracerouteLine(std::string_view line);

}  // namespace tessivar
