// tessivarctl pair's TARGET: HOST:PORT or a whole pairing link (from a QR
// code). What it accepts has a host and a port in range.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/pairing_link.h"
#include "fuzz/support/fuzz_support.h"

using namespace tessivar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(fuzz::asText(data, size));
  for (auto parsed : {client::parsePairTarget(text), client::parseHostPort(text)}) {
    if (!parsed) continue;
    fuzz::check(parsed->port >= 1 && parsed->port <= 65535, "a port in range");
    fuzz::check(!parsed->host.empty(), "a host");
  }
  return 0;
}
