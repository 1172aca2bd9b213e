#include "protocol/ids.h"

#include "protocol/crypto.h"

namespace tessivar::protocol {

std::string keyFingerprint(std::span<const uint8_t> publicKey) {
  auto digest = sha256(publicKey);
  return hexLower(std::span<const uint8_t>(digest.data(), 16));
}

}  // namespace tessivar::protocol
