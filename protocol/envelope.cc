// The raw text of a request's `params` is cut from the plaintext by a small
// hand-written scanner: the JSON library keeps no source positions, and
// re-rendering the parsed value would change what the method decoders see
// (1.0 would come back as 1).
#include "protocol/envelope.h"

#include "base/text.h"
#include "protocol/base64.h"

namespace tessivar::protocol {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Scanning helpers over text already known to be valid JSON.
size_t skipBlanks(std::string_view t, size_t i) {
  while (i < t.size() && isBlank(t[i])) ++i;
  return i;
}

size_t skipString(std::string_view t, size_t i) {  // t[i] == '"'
  for (++i; i < t.size() && t[i] != '"'; ++i) {
    if (t[i] == '\\') ++i;
  }
  return i + 1;
}

size_t skipValue(std::string_view t, size_t i) {
  if (t[i] == '"') return skipString(t, i);
  if (t[i] == '{' || t[i] == '[') {
    int depth = 0;
    while (i < t.size()) {
      char c = t[i];
      if (c == '"') {
        i = skipString(t, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
      ++i;
      if (depth == 0) break;
    }
    return i;
  }
  while (i < t.size() && !isBlank(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']') ++i;
  return i;
}

// The raw text of the member of the top-level object `text` whose key is
// exactly `key` (the last one when repeated, as the parsed document keeps
// it). `text` must be valid JSON.
std::optional<std::string_view> rawMember(std::string_view text, std::string_view key) {
  size_t i = skipBlanks(text, 0);
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  std::optional<std::string_view> found;
  i = skipBlanks(text, i + 1);
  while (i < text.size() && text[i] != '}') {
    const size_t keyEnd = skipString(text, i);
    auto decoded = parseJSON(text.substr(i, keyEnd - i));
    i = skipBlanks(text, keyEnd) + 1;  // past ':'
    i = skipBlanks(text, i);
    const size_t valueEnd = skipValue(text, i);
    if (decoded.ok() && decoded->is_string() && decoded->get_ref<const std::string&>() == key) {
      found = text.substr(i, valueEnd - i);
    }
    i = skipBlanks(text, valueEnd);
    if (i < text.size() && text[i] == ',') i = skipBlanks(text, i + 1);
  }
  return found;
}

// The key under which `findField` finds `name`: the exact one, else the
// first that differs only in ASCII case.
std::optional<std::string> chosenKey(const JSON& object, std::string_view name) {
  std::optional<std::string> folded;
  for (const auto& [k, v] : object.items()) {
    if (k == name) return k;
    if (!folded && asciiEqualFold(k, name)) folded = k;
  }
  return folded;
}

// A field of any type; absent and null give nothing.
std::optional<JSON> optionalValue(const JSON& object, std::string_view name) {
  const JSON* v = findField(object, name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return *v;
}

}  // namespace

// ---- envelope ----

JSON EncryptedEnvelope::toJSON() const {
  JSON j = JSON::object();
  j["peerID"] = peerID;
  j["nonce"] = nonce;
  j["ciphertext"] = ciphertext;
  j["ts"] = ts;
  return j;
}

Result<EncryptedEnvelope> EncryptedEnvelope::fromJSON(const JSON& value) {
  if (auto st = expectObject(value); !st) return st.error();
  EncryptedEnvelope e;
  if (auto st = readField(value, "peerID", e.peerID); !st) return st.error();
  if (auto st = readField(value, "nonce", e.nonce); !st) return st.error();
  if (auto st = readField(value, "ciphertext", e.ciphertext); !st) return st.error();
  if (auto st = readField(value, "ts", e.ts); !st) return st.error();
  return e;
}

Result<EncryptedEnvelope> decodeEncryptedEnvelope(std::string_view body) {
  auto value = parseFirstJSONValue(body);
  if (!value) return value.error();
  return EncryptedEnvelope::fromJSON(*value);
}

std::string associatedData(std::string_view peerID, std::string_view path, int64_t ts) {
  std::string aad;
  aad.reserve(peerID.size() + path.size() + 22);
  aad.append(peerID);
  aad.push_back('|');
  aad.append(path);
  aad.push_back('|');
  aad += std::to_string(ts);
  return aad;
}

Result<EncryptedEnvelope> sealEnvelopeWithNonce(std::string_view peerID, const Key32& key,
                                                std::string_view path, int64_t tsMillis,
                                                std::span<const uint8_t> nonce,
                                                std::span<const uint8_t> plaintext) {
  const std::string aad = associatedData(peerID, path, tsMillis);
  auto sealed = aesGCMSeal(key, nonce, plaintext, asBytes(aad));
  if (!sealed) return sealed.error();
  return EncryptedEnvelope{std::string(peerID), base64Encode(nonce), base64Encode(*sealed),
                           tsMillis};
}

Result<EncryptedEnvelope> sealEnvelope(std::string_view peerID, const Key32& key,
                                       std::string_view path, int64_t tsMillis,
                                       std::span<const uint8_t> plaintext) {
  std::array<uint8_t, kEnvelopeNonceBytes> nonce{};
  if (auto st = randomBytes(nonce); !st) return st.error();
  return sealEnvelopeWithNonce(peerID, key, path, tsMillis, nonce, plaintext);
}

Result<Bytes> openEnvelopeCiphertext(const Key32& key, std::span<const uint8_t> nonce,
                                     std::span<const uint8_t> sealed, std::string_view aad) {
  auto opened = aesGCMOpen(key, nonce, sealed, asBytes(aad));
  if (!opened) return Error("decrypt failed");
  return std::move(*opened);
}

Result<OpenedEnvelope> openEnvelope(const Key32& key, const EncryptedEnvelope& envelope,
                                    std::string_view path) {
  auto nonce = base64Decode(envelope.nonce);
  if (!nonce || nonce->size() != kEnvelopeNonceBytes) return Error("bad nonce");
  auto sealed = base64Decode(envelope.ciphertext);
  if (!sealed) return Error("bad ciphertext");
  auto plaintext = openEnvelopeCiphertext(key, *nonce, *sealed,
                                          associatedData(envelope.peerID, path, envelope.ts));
  if (!plaintext) return plaintext.error();
  return OpenedEnvelope{std::move(*plaintext), std::move(*nonce)};
}

bool envelopeTimestampFresh(int64_t tsMillis, int64_t nowMillis) {
  if (tsMillis == 0) return false;
  // The distance in unsigned arithmetic: exact for any two 64-bit values.
  const uint64_t distance =
      tsMillis >= nowMillis ? static_cast<uint64_t>(tsMillis) - static_cast<uint64_t>(nowMillis)
                            : static_cast<uint64_t>(nowMillis) - static_cast<uint64_t>(tsMillis);
  return distance <= static_cast<uint64_t>(kEnvelopeMaxSkewMillis);
}

// ---- request and reply ----

Result<std::string> RPCRequest::encode() const {
  std::string out = "{\"method\":" + quoteJSONString(method);
  if (params) {
    if (auto valid = parseJSON(*params); !valid)
      return Error("rpc params: " + valid.error().message);
    out += ",\"params\":";
    out += trimSpace(*params);
  }
  out.push_back('}');
  return out;
}

Result<RPCRequest> decodeRPCRequest(std::string_view plaintext) {
  auto value = parseJSON(plaintext);
  if (!value) return value.error();
  if (auto st = expectObject(*value); !st) return st.error();
  RPCRequest r;
  if (auto st = readField(*value, "method", r.method); !st) return st.error();
  if (auto key = chosenKey(*value, "params")) {
    auto raw = rawMember(plaintext, *key);
    if (!raw) return Error("json: params not found");
    r.params = std::string(*raw);
  }
  return r;
}

JSON RPCResponse::toJSON() const {
  JSON j = JSON::object();
  j["ok"] = ok;
  if (result) j["result"] = *result;
  if (error) j["error"] = *error;
  return j;
}

Result<std::string> RPCResponse::encode() const {
  return renderJSON(toJSON());
}

Result<RPCResponse> decodeRPCResponse(std::string_view plaintext) {
  auto value = parseJSON(plaintext);
  if (!value) return value.error();
  if (auto st = expectObject(*value); !st) return st.error();
  RPCResponse r;
  if (auto st = readField(*value, "ok", r.ok); !st) return st.error();
  r.result = optionalValue(*value, "result");
  r.error = optionalValue(*value, "error");
  return r;
}

}  // namespace tessivar::protocol
