// The daemon's long-lived X25519 key pair, kept in server.key as the base64
// of the 32-byte private key and a line feed, and the channel key it shares
// with each paired phone.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"
#include "protocol/crypto.h"

namespace tessivar {

// Immutable after loading and shared without a lock. The private key is
// wiped when the object goes (or is moved from).
class ServerKeys {
 public:
  ServerKeys(std::string path, const protocol::Key32& priv, const protocol::Key32& pub);
  ~ServerKeys();
  ServerKeys(ServerKeys&& other) noexcept;
  ServerKeys& operator=(ServerKeys&& other) noexcept;
  ServerKeys(const ServerKeys&) = delete;
  ServerKeys& operator=(const ServerKeys&) = delete;

  const std::string& path() const { return path_; }
  const protocol::Key32& publicKeyBytes() const { return pub_; }
  // Standard base64 of the public key (44 characters).
  std::string publicKeyB64() const;
  // The first 16 bytes of SHA-256 over the public key, as 32 lower-case hex characters.
  std::string fingerprint() const;
  // The AES-256-GCM key shared with the phone that holds `peerPublic`: HKDF
  // over the X25519 secret. A key that is not 32 bytes or a low-order point
  // (all-zero secret) is refused.
  Result<protocol::Key32> sharedKey(std::span<const uint8_t> peerPublic) const;

 private:
  std::string path_;
  protocol::Key32 priv_{};
  protocol::Key32 pub_{};
};

// Reads server.key at `path`, or, when it does not exist, creates it with a
// fresh key and mode 0600. A file that exists but does not hold exactly 32
// bytes of standard base64 (blanks around it allowed) is refused and left as
// it is.
Result<ServerKeys> loadOrCreateServerKeys(const std::string& path);

}  // namespace tessivar
