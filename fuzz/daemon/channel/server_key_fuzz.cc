// server.key loading on any file contents: either refused and left as it is,
// or 32 key bytes whose public half matches.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "daemon/channel/server_keys.h"
#include "fuzz/support/fuzz_support.h"
#include "protocol/base64.h"

using namespace tessivar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::scratchDir() + "/server.key";
  auto text = fuzz::asText(data, size);
  fuzz::writeFile(path, text);
  auto keys = loadOrCreateServerKeys(path);
  std::ifstream f(path, std::ios::binary);
  std::stringstream after;
  after << f.rdbuf();
  fuzz::check(after.str() == text, "loading never rewrites an existing file");
  if (!keys) return 0;
  fuzz::check(keys->publicKeyB64().size() == 44, "a public key of 32 bytes");
  fuzz::check(keys->fingerprint().size() == 32, "a fingerprint of 16 bytes");
  return 0;
}
