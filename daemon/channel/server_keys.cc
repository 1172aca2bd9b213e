/*
 * Loads the daemon's private key from its file, or generates and stores one when there is no file;
 * the public half is derived each time and never stored. Both paths end in a ServerKeys, which
 * answers for the public key, its fingerprint and the per-peer channel keys.
 */
#include "daemon/channel/server_keys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_read.h"
#include "base/text.h"
#include "protocol/base64.h"
#include "protocol/ids.h"

namespace tessivar {
namespace {

// Creates the file (mode 0600) and writes the text.
Status writeNewKeyFile(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return pathError("open", path, errno);
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the write's error is saved first.
      int err = errno;
      ::close(fd);
      return pathError("write", path, err);
    }
    // A write may take fewer bytes than asked: if 20 of 45 go out, the next pass sends the
    // remaining 25.
    off += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return pathError("close", path, errno);
  return Status::Ok();
}

Result<ServerKeys> createServerKeys(const std::string& path) {
  auto priv = protocol::x25519GenerateKey();
  if (!priv) return priv.error().wrap("generate key");
  auto pub = protocol::x25519PublicKey(*priv);
  if (!pub) {
    secureWipe(*priv);
    return pub.error();
  }
  std::string text = protocol::base64Encode(*priv);
  text.push_back('\n');
  Status written = writeNewKeyFile(path, text);
  // The status is tested only after both wipes, so a failed write also leaves no key text in this
  // buffer.
  secureWipe(text);
  ServerKeys keys(path, *priv, *pub);
  secureWipe(*priv);
  if (!written) return written.error();
  return keys;
}

}  // namespace

ServerKeys::ServerKeys(std::string path, const protocol::Key32& priv, const protocol::Key32& pub)
    : path_(std::move(path)), priv_(priv), pub_(pub) {}

ServerKeys::~ServerKeys() {
  secureWipe(priv_);
}

ServerKeys::ServerKeys(ServerKeys&& other) noexcept
    : path_(std::move(other.path_)), priv_(other.priv_), pub_(other.pub_) {
  // Moving a fixed-size key only copies it; without this wipe the source would keep a second copy.
  secureWipe(other.priv_);
}

ServerKeys& ServerKeys::operator=(ServerKeys&& other) noexcept {
  // On self-assignment the wipe below would destroy the only copy of the key.
  if (this != &other) {
    path_ = std::move(other.path_);
    priv_ = other.priv_;
    pub_ = other.pub_;
    secureWipe(other.priv_);
  }
  return *this;
}

std::string ServerKeys::publicKeyB64() const {
  return protocol::base64Encode(pub_);
}

std::string ServerKeys::fingerprint() const {
  return protocol::keyFingerprint(pub_);
}

Result<protocol::Key32> ServerKeys::sharedKey(std::span<const uint8_t> peerPublic) const {
  return protocol::deriveChannelKey(priv_, peerPublic);
}

Result<ServerKeys> loadOrCreateServerKeys(const std::string& path) {
  auto content = readWholeFile(path);
  if (!content) return content.error();
  // Only a missing file leads to a new key; a read error has already returned, so an unreadable
  // file is not replaced.
  if (!content->has_value()) return createServerKeys(path);

  std::string& text = **content;
  auto decoded = protocol::base64Decode(trimSpace(text));
  secureWipe(text);
  if (!decoded) return Error("illegal base64 data");
  // The text length cannot stand in for this check: 31 and 32 bytes both encode to 44 characters.
  // The memcpy below relies on exactly 32.
  if (decoded->size() != 32) {
    size_t n = decoded->size();
    secureWipe(*decoded);
    return Error("invalid private key size: " + std::to_string(n) + " bytes, want 32");
  }
  protocol::Key32 priv{};
  std::memcpy(priv.data(), decoded->data(), priv.size());
  secureWipe(*decoded);
  auto pub = protocol::x25519PublicKey(priv);
  if (!pub) {
    secureWipe(priv);
    return pub.error();
  }
  ServerKeys keys(path, priv, *pub);
  secureWipe(priv);
  return keys;
}

}  // namespace tessivar
