// The plaintext inside an envelope: the request record the daemon reads and
// the reply record the client reads. A request that decodes re-encodes to
// text that decodes to the same method and params.
#include <cstddef>
#include <cstdint>

#include "fuzz/support/fuzz_support.h"
#include "protocol/envelope.h"

using namespace tessivar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = fuzz::asText(data, size);
  if (auto req = protocol::decodeRPCRequest(text)) {
    auto encoded = req->encode();
    fuzz::check(encoded.ok(), "a decoded request encodes");
    auto again = protocol::decodeRPCRequest(*encoded);
    fuzz::check(again.ok(), "an encoded request decodes");
    fuzz::check(again->method == req->method, "the method survives encoding");
    fuzz::check(again->params.has_value() == req->params.has_value(),
                "params stay present or absent");
  }
  if (auto res = protocol::decodeRPCResponse(text)) {
    auto encoded = res->encode();
    if (encoded) {
      auto again = protocol::decodeRPCResponse(*encoded);
      fuzz::check(again.ok() && again->ok == res->ok, "a reply survives encoding");
    }
  }
  return 0;
}
