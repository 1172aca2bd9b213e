// traceroute's output read line by line into hops.
#include <cstddef>
#include <cstdint>

#include "daemon/trace/trace_parse.h"
#include "fuzz/support/fuzz_support.h"
#include "protocol/wire_json.h"

using namespace tessivar;

// Lines are parsed independently, so one that yields no hop is skipped and the lines after it are
// still checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const auto& line : fuzz::splitLines(fuzz::asText(data, size))) {
    auto hop = parseTracerouteLine(line);
    if (!hop) continue;
    fuzz::check(hop->ttl >= 0, "a hop's TTL is never negative");
    fuzz::check(hop->rttMillis >= 0, "a round trip is never negative");
    // Holds both ways: an address without responded fails just as responded without an address
    // does.
    fuzz::check(hop->responded == !hop->addr.empty(), "responded means an address");
    fuzz::check(protocol::renderJSON(hop->toJSON()).ok(), "a hop renders as JSON");
  }
  return 0;
}
