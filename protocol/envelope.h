// The encrypted RPC channel's wire records, shared by the daemon and the
// terminal client: the envelope that carries every request and reply, its
// associated data, sealing and opening, and the request and reply records
// inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "protocol/crypto.h"
#include "protocol/routes.h"
#include "protocol/wire_json.h"

namespace tessivar::protocol {

// The most of a request body the daemon reads (1 MiB).
inline constexpr size_t kMaxRPCBodyBytes = 1'048'576;
inline constexpr size_t kEnvelopeNonceBytes = 12;
// How far an envelope's timestamp may lie from the receiver's clock.
inline constexpr int64_t kEnvelopeMaxSkewMillis = 300'000;
inline constexpr std::string_view kStaleEnvelopeText =
    "stale envelope timestamp (check that the phone and this host clocks are in sync)";

// The body of every request and reply on the channel.
struct EncryptedEnvelope {
  std::string peerID;
  std::string nonce;       // standard base64 of the 12-byte GCM nonce
  std::string ciphertext;  // standard base64 of the encrypted JSON and the 16-byte tag
  int64_t ts = 0;          // milliseconds since the Unix epoch

  JSON toJSON() const;
  static Result<EncryptedEnvelope> fromJSON(const JSON& value);
};

// Decodes the first JSON value of `body`; what follows it is not read.
Result<EncryptedEnvelope> decodeEncryptedEnvelope(std::string_view body);

// "<peerID>|<path>|<ts in decimal>"
std::string associatedData(std::string_view peerID, std::string_view path, int64_t ts);

// Seals `plaintext` for `peerID` under `key` with a fresh random nonce; the
// timestamp and path are bound through the associated data.
Result<EncryptedEnvelope> sealEnvelope(std::string_view peerID, const Key32& key,
                                       std::string_view path, int64_t tsMillis,
                                       std::span<const uint8_t> plaintext);
// The same with a given 12-byte nonce.
Result<EncryptedEnvelope> sealEnvelopeWithNonce(std::string_view peerID, const Key32& key,
                                                std::string_view path, int64_t tsMillis,
                                                std::span<const uint8_t> nonce,
                                                std::span<const uint8_t> plaintext);

// AES-256-GCM open of decoded envelope bytes; every failure is "decrypt failed".
Result<Bytes> openEnvelopeCiphertext(const Key32& key, std::span<const uint8_t> nonce,
                                     std::span<const uint8_t> sealed, std::string_view aad);

struct OpenedEnvelope {
  Bytes plaintext;
  Bytes nonce;  // the 12 decoded nonce bytes
};
// Decodes and opens an envelope received at `path`, checking in this order:
// "bad nonce" (not standard base64 or not 12 bytes), "bad ciphertext" (not
// standard base64), "decrypt failed" (authentication). Time and replay are
// the receiver's to check.
Result<OpenedEnvelope> openEnvelope(const Key32& key, const EncryptedEnvelope& envelope,
                                    std::string_view path);

// False when `tsMillis` is 0 or lies more than 300 seconds from `nowMillis`
// either way (exactly 300 seconds is fresh). Safe for any pair of values.
bool envelopeTimestampFresh(int64_t tsMillis, int64_t nowMillis);

// The plaintext of a request envelope.
struct RPCRequest {
  std::string method;
  // The raw JSON text of `params` as sent: nullopt when absent, "null" when
  // null, else the value's text exactly as it stood.
  std::optional<std::string> params;

  // Compact request text (for clients); params must be valid JSON.
  Result<std::string> encode() const;
};
// The whole text must be one JSON value.
Result<RPCRequest> decodeRPCRequest(std::string_view plaintext);

// The plaintext of a reply envelope.
struct RPCResponse {
  bool ok = false;
  std::optional<JSON> result;  // left out when absent
  std::optional<JSON> error;   // left out when absent; the error text as a string

  JSON toJSON() const;
  Result<std::string> encode() const;
};
// The whole text must be one JSON value; a null result or error counts as absent.
Result<RPCResponse> decodeRPCResponse(std::string_view plaintext);

}  // namespace tessivar::protocol
