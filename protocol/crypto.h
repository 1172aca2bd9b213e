// The cryptography both ends of the channel share, on OpenSSL 3: secure
// random bytes, SHA-256, X25519, HKDF-SHA-256, AES-256-GCM and constant-time
// comparison; wiping secret buffers comes with it from base/secure_wipe.h.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/secure_wipe.h"

namespace tessivar::protocol {

using Bytes = std::vector<uint8_t>;
using Key32 = std::array<uint8_t, 32>;

// HKDF parameters of the RPC channel key; phones use the same texts.
inline constexpr std::string_view kChannelSalt = "tessivar-companion-v0.3";
inline constexpr std::string_view kChannelInfo = "tessivar-rpc-aes-gcm";

Status randomBytes(std::span<uint8_t> out);
std::array<uint8_t, 32> sha256(std::span<const uint8_t> data);
bool constantTimeEqual(std::span<const uint8_t> a, std::span<const uint8_t> b);
bool constantTimeEqual(std::string_view a, std::string_view b);

// A fresh X25519 private key.
Result<Key32> x25519GenerateKey();
// The public key of a 32-byte private key.
Result<Key32> x25519PublicKey(const Key32& priv);
// X25519(priv, peerPublic); refuses a wrong-length key and an all-zero result.
Result<Key32> x25519Agree(const Key32& priv, std::span<const uint8_t> peerPublic);

// RFC 5869 with HMAC-SHA-256; an empty salt counts as 32 zero bytes.
Result<Bytes> hkdfSHA256(std::span<const uint8_t> ikm, std::span<const uint8_t> salt,
                         std::span<const uint8_t> info, size_t length);

// The channel key shared by a daemon and a phone: HKDF over the X25519
// secret with the channel salt and info.
Result<Key32> deriveChannelKey(const Key32& priv, std::span<const uint8_t> peerPublic);

// AES-256-GCM with a 12-byte nonce; the 16-byte tag follows the ciphertext.
Result<Bytes> aesGCMSeal(const Key32& key, std::span<const uint8_t> nonce,
                         std::span<const uint8_t> plaintext, std::span<const uint8_t> aad);
Result<Bytes> aesGCMOpen(const Key32& key, std::span<const uint8_t> nonce,
                         std::span<const uint8_t> sealed, std::span<const uint8_t> aad);

inline std::span<const uint8_t> asBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Lower-case hexadecimal text of bytes.
std::string hexLower(std::span<const uint8_t> data);

}  // namespace tessivar::protocol
