// The RFC 3339 reader (peers.json, events, phones' timestamps). A time it
// accepts formats to text that reads back to the same moment and offset.
#include <cstddef>
#include <cstdint>

#include "fuzz/support/fuzz_support.h"
#include "protocol/rfc3339.h"

using namespace tessivar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto t = protocol::parseRFC3339(fuzz::asText(data, size));
  if (!t) return 0;
  fuzz::check(t->nanos >= 0 && t->nanos <= 999'999'999, "nanoseconds in range");
  auto again = protocol::parseRFC3339(protocol::formatRFC3339Nano(*t));
  fuzz::check(again.ok(), "formatted text reads back");
  fuzz::check(*again == *t && again->offsetSeconds == t->offsetSeconds,
              "the moment and offset survive formatting");
  (void)protocol::inUTC(*t);
  (void)t->unixMillis();
  return 0;
}
