// The base64 reader every key, nonce and ciphertext goes through. What it
// accepts must encode back to the same text less CR and LF, and what it
// encodes must read back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "protocol/base64.h"

using namespace tessivar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = fuzz::asText(data, size);
  if (auto bytes = protocol::base64Decode(text)) {
    std::string stripped;
    for (char c : text) {
      if (c != '\r' && c != '\n') stripped.push_back(c);
    }
    fuzz::check(protocol::base64Encode(*bytes) == stripped, "decode then encode gives the text");
  }
  auto encoded = protocol::base64Encode(text);
  auto back = protocol::base64Decode(encoded);
  fuzz::check(back.has_value() && std::string(back->begin(), back->end()) == text,
              "encode then decode gives the bytes");
  return 0;
}
