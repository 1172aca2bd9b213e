// The base64 reader every key, nonce and ciphertext goes through. What it
// accepts must encode to text of the same length less CR and LF that reads
// back to the same bytes (the reader, like the reference one, ignores the
// unused bits of the last character), and what it encodes must read back.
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
    auto encoded = protocol::base64Encode(*bytes);
    fuzz::check(encoded.size() == stripped.size(), "decode then encode keeps the length");
    fuzz::check(protocol::base64Decode(encoded) == bytes, "re-encoded text reads the same");
  }
  auto back = protocol::base64Decode(protocol::base64Encode(text));
  fuzz::check(back.has_value() && std::string(back->begin(), back->end()) == text,
              "encode then decode gives the bytes");
  return 0;
}
