/*
 * Wraps OpenSSL calls so that failures come back as Result or Status values. A channel key is made
 * by x25519Agree followed by hkdfSHA256, and aesGCMSeal and aesGCMOpen then use such a 32-byte key
 * for messages. OpenSSL objects sit in owning pointers, so early returns free them. The error
 * queue belongs to OpenSSL and outlives a call, which is why failure paths that return a fixed
 * text after a failed OpenSSL step clear it.
 */
#include "protocol/crypto.h"
#include "base/text.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

namespace tessivar::protocol {
namespace {

// These deleters let unique_ptr call the matching OpenSSL free function on every way out.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct KdfFree {
  void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::string opensslError(std::string_view what) {
  // Takes the oldest queued error, then empties the queue so that a later failure is not reported
  // with a stale reason.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

const EVP_CIPHER* aes256gcm() {
  // Fetched once and kept for the life of the process, since a fetch is a costly lookup. If it
  // fails, the null pointer makes the init calls below fail.
  static EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return c;
}

}  // namespace

Status randomBytes(std::span<uint8_t> out) {
  if (out.empty()) return Status::Ok();
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    return Error(opensslError("random source failed"));
  }
  return Status::Ok();
}

std::array<uint8_t, 32> sha256(std::span<const uint8_t> data) {
  std::array<uint8_t, 32> out{};
  SHA256(data.data(), data.size(), out.data());
  return out;
}

bool constantTimeEqual(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // A length difference returns at once; for equal lengths the time does not depend on where the
  // contents differ.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  return constantTimeEqual(asBytes(a), asBytes(b));
}

Result<Key32> x25519GenerateKey() {
  Key32 k{};
  // Any 32 random bytes will do: X25519 clamps the scalar when the key is used, so nothing is
  // adjusted here.
  if (auto st = randomBytes(k); !st) return st.error();
  return k;
}

Result<Key32> x25519PublicKey(const Key32& priv) {
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), priv.size()));
  if (!key) return Error(opensslError("x25519: bad private key"));
  Key32 pub{};
  // `len` goes in as the room available and comes back as the bytes written, hence the second
  // check.
  size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size()) {
    return Error(opensslError("x25519: public key"));
  }
  return pub;
}

Result<Key32> x25519Agree(const Key32& priv, std::span<const uint8_t> peerPublic) {
  if (peerPublic.size() != 32) return Error("x25519: bad public key length");
  PkeyPtr mine(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), priv.size()));
  PkeyPtr theirs(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), peerPublic.size()));
  if (!mine || !theirs) return Error(opensslError("x25519: bad key"));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
  Key32 secret{};
  size_t len = secret.size();
  // The order is fixed: init, then peer, then derive. The || chain stops at the first step that
  // fails, so a null context is never used.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), secret.data(), &len) != 1 || len != secret.size()) {
    ERR_clear_error();
    secureWipe(secret);
    // OpenSSL refuses low-order points itself; report them the same way.
    return Error("x25519: bad input point: low order point");
  }
  // Gathers the bits of all 32 bytes without stopping early, so the time reveals nothing about the
  // secret; the result is 0 only if every byte is.
  uint8_t acc = 0;
  for (uint8_t b : secret) acc |= b;
  if (acc == 0) return Error("x25519: bad input point: low order point");
  return secret;
}

Result<Bytes> hkdfSHA256(std::span<const uint8_t> ikm, std::span<const uint8_t> salt,
                         std::span<const uint8_t> info, size_t length) {
  static const uint8_t kZeroSalt[32] = {};
  if (salt.empty()) salt = std::span<const uint8_t>(kZeroSalt, sizeof kZeroSalt);
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return Error(opensslError("hkdf: unavailable"));
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return Error(opensslError("hkdf: context"));
  char digest[] = "SHA256";
  // The parameters hold pointers, not copies, so `digest` and the spans must stay alive until the
  // derive call. No mode is set, which means extract followed by expand.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm.data()),
                                        ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(info.data()),
                                        info.size()),
      OSSL_PARAM_construct_end(),
  };
  Bytes out(length);
  // OpenSSL refuses to derive zero bytes, so this case is answered first. At the other end HKDF
  // allows 255 blocks of 32 bytes, and a request above 8160 fails in the derive call.
  if (length == 0) return out;
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    return Error(opensslError("hkdf: derive"));
  }
  return out;
}

// Both ends get the same key, because each combines its own private key with the other's public
// key and X25519 gives the same secret either way.
Result<Key32> deriveChannelKey(const Key32& priv, std::span<const uint8_t> peerPublic) {
  auto secret = x25519Agree(priv, peerPublic);
  if (!secret) return secret.error();
  auto okm = hkdfSHA256(*secret, asBytes(kChannelSalt), asBytes(kChannelInfo), 32);
  // Wiped before the result is checked, so the failure path leaves no secret behind either.
  secureWipe(*secret);
  if (!okm) return okm.error();
  Key32 key{};
  std::copy(okm->begin(), okm->end(), key.begin());
  secureWipe(*okm);
  return key;
}

// The caller must never use a nonce twice with the same key: GCM loses both secrecy and
// authenticity then, and nothing here keeps track. A 5-byte plaintext gives 21 bytes, ciphertext
// at 0 to 4 and tag at 5 to 20; an empty one gives the tag alone.
Result<Bytes> aesGCMSeal(const Key32& key, std::span<const uint8_t> nonce,
                         std::span<const uint8_t> plaintext, std::span<const uint8_t> aad) {
  if (nonce.size() != 12) return Error("aes-gcm: nonce must be 12 bytes");
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex2(ctx.get(), aes256gcm(), key.data(), nonce.data(), nullptr) != 1) {
    return Error(opensslError("aes-gcm: init"));
  }
  Bytes out(plaintext.size() + 16);
  int len = 0;
  // A null output marks the bytes as authenticated but not encrypted. They must go in before any
  // plaintext, and their `len` is not added to `total`.
  if (!aad.empty() &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    return Error(opensslError("aes-gcm: aad"));
  }
  int total = 0;
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1) {
      return Error(opensslError("aes-gcm: encrypt"));
    }
    total = len;
  }
  // Adds no bytes in GCM but completes the tag, which can be read only afterwards.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) {
    return Error(opensslError("aes-gcm: final"));
  }
  total += len;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + total) != 1) {
    return Error(opensslError("aes-gcm: tag"));
  }
  out.resize(static_cast<size_t>(total) + 16);
  return out;
}

Result<Bytes> aesGCMOpen(const Key32& key, std::span<const uint8_t> nonce,
                         std::span<const uint8_t> sealed, std::span<const uint8_t> aad) {
  if (nonce.size() != 12) return Error("aes-gcm: nonce must be 12 bytes");
  // Too short to hold a tag; reported with the same text as a wrong tag. Exactly 16 bytes is valid
  // and stands for an empty plaintext.
  if (sealed.size() < 16) return Error("cipher: message authentication failed");
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), aes256gcm(), key.data(), nonce.data(), nullptr) != 1) {
    return Error(opensslError("aes-gcm: init"));
  }
  size_t ctLen = sealed.size() - 16;
  int len = 0;
  // Must be the same bytes that were given when sealing, or the final step fails.
  if (!aad.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    return Error(opensslError("aes-gcm: aad"));
  }
  Bytes out(ctLen);
  int total = 0;
  if (ctLen > 0) {
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), static_cast<int>(ctLen)) !=
        1) {
      return Error(opensslError("aes-gcm: decrypt"));
    }
    total = len;
  }
  // The expected tag has to be in place before the final step, which compares it. The call only
  // reads it; the cast is there because the parameter is not const.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16,
                          const_cast<uint8_t*>(sealed.data() + ctLen)) != 1) {
    return Error(opensslError("aes-gcm: tag"));
  }
  // `out` already holds decrypted bytes, but they are unauthenticated until this succeeds. On
  // failure they are wiped and never reach the caller.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) {
    ERR_clear_error();
    secureWipe(out);
    return Error("cipher: message authentication failed");
  }
  return out;
}

std::string hexLower(std::span<const uint8_t> data) {
  std::string s;
  s.reserve(data.size() * 2);
  for (uint8_t b : data) {
    // High half first, and a leading zero is kept: byte 10 looks up digits 0 and 10.
    s.push_back(kHexDigits[b >> 4]);
    s.push_back(kHexDigits[b & 15]);
  }
  return s;
}

}  // namespace tessivar::protocol
