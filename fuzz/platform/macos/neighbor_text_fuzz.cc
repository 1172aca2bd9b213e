// The arp -an and ndp -an output readers, on the same lines.
#include <cstddef>
#include <cstdint>

#include "fuzz/support/fuzz_support.h"
#include "platform/macos/neighbor_text.h"

using namespace tessivar;
using namespace tessivar::platform::macos;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto lines = splitOutputLines(fuzz::asText(data, size));
  auto arp = parseARPTable(lines);
  auto ndp = parseNDPTable(lines);
  fuzz::check(arp.size() <= lines.size() && ndp.size() <= lines.size(),
              "at most one neighbour per line");
  return 0;
}
