// Peer identifiers and the server fingerprint: one function of a 32-byte
// X25519 public key, the first 16 bytes of its SHA-256 digest in lower-case hex.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tessivar::protocol {

std::string keyFingerprint(std::span<const uint8_t> publicKey);
inline std::string peerID(std::span<const uint8_t> publicKey) {
  return keyFingerprint(publicKey);
}

}  // namespace tessivar::protocol
