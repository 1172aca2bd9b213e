#include "daemon/pairing/pairing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/errno_text.h"
#include "protocol/crypto.h"

namespace tessivar {
namespace {

// Only the 42 complete blocks of 100,000,000 values are used.
constexpr uint32_t kLargestUsableDraw = 4'199'999'999u;

Status secureRandom(std::span<uint8_t> out) {
  return protocol::randomBytes(out);
}

}  // namespace

Result<std::string> randomPairingCode() {
  return randomPairingCode(secureRandom);
}

Result<std::string> randomPairingCode(const RandomSource& random) {
  uint8_t b[4];
  uint32_t v = 0;
  do {
    if (auto st = random(b); !st) return st.error();
    v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
  } while (v > kLargestUsableDraw);
  char text[9];
  std::snprintf(text, sizeof text, "%08u", static_cast<unsigned>(v % 100'000'000u));
  std::string code(text, 8);
  secureWipe(b, sizeof b);
  secureWipe(text, sizeof text);
  return code;
}

// ---- PairingManager ----

PairingManager::PairingManager(bool enabled, Clock clock, RandomSource random)
    : enabled_(enabled),
      clock_(std::move(clock)),
      random_(random ? std::move(random) : secureRandom) {}

PairingManager::~PairingManager() {
  secureWipe(code_);
}

void PairingManager::clearLocked() {
  secureWipe(code_);
  code_.clear();
  expiresAt_ = {};
  expiresSteady_ = {};
}

Result<PairingCodeGrant> PairingManager::issue(std::chrono::nanoseconds lifetime,
                                               const OnIssued& onIssued) {
  if (!enabled_) return Error("pairing disabled");
  std::lock_guard issuing(issueMu_);
  return issueSerialised(lifetime, onIssued);
}

Result<PairingCodeGrant> PairingManager::currentOrIssue(std::chrono::nanoseconds lifetime,
                                                        const OnIssued& onIssued) {
  if (!enabled_) return Error("pairing disabled");
  std::lock_guard issuing(issueMu_);
  {
    const auto now = clock_.steady();
    std::lock_guard lk(mu_);
    if (!code_.empty() && now < expiresSteady_) return PairingCodeGrant{code_, expiresAt_, false};
  }
  return issueSerialised(lifetime, onIssued);
}

Result<PairingCodeGrant> PairingManager::issueSerialised(std::chrono::nanoseconds lifetime,
                                                         const OnIssued& onIssued) {
  auto code = randomPairingCode(random_);
  if (!code) return code.error();
  PairingCodeGrant grant;
  {
    const auto wallNow = clock_.wall();
    const auto steadyNow = clock_.steady();
    std::lock_guard lk(mu_);
    clearLocked();
    code_ = *code;
    expiresAt_ = protocol::localTime(
        wallNow + std::chrono::duration_cast<std::chrono::system_clock::duration>(lifetime));
    expiresSteady_ = steadyNow + lifetime;
    grant = PairingCodeGrant{code_, expiresAt_, true};
  }
  secureWipe(*code);
  if (onIssued) onIssued(grant);
  return grant;
}

bool PairingManager::consume(std::string_view code) {
  if (!enabled_) return false;
  const auto now = clock_.steady();
  std::lock_guard lk(mu_);
  if (code_.empty() || now > expiresSteady_) return false;
  if (!protocol::constantTimeEqual(code, code_)) return false;
  clearLocked();
  return true;
}

// ---- pairing-code file ----

protocol::JSON PairingCodeFile::toJSON() const {
  protocol::JSON j = protocol::JSON::object();
  j["pairingCode"] = pairingCode;
  j["expiresAt"] = protocol::formatRFC3339Nano(expiresAt);
  j["serverFingerprint"] = serverFingerprint;
  if (!host.empty()) j["host"] = host;
  return j;
}

Status writePairingCodeFile(const std::string& path, std::string_view code,
                            const protocol::WallTime& expiresAt, std::string_view fingerprint,
                            std::string_view host) {
  if (path.empty()) return Status::Ok();
  PairingCodeFile record{std::string(code), expiresAt, std::string(fingerprint), std::string(host)};
  auto rendered = protocol::renderJSONIndent(record.toJSON(), "  ");
  secureWipe(record.pairingCode);
  if (!rendered) return rendered.error();
  std::string data = std::move(*rendered);
  data.push_back('\n');

  Status result;
  // O_TRUNC on the existing file: the same inode and mode, as the app expects.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    result = Error("open " + path + ": " + errnoText(errno));
  } else {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::write(fd, data.data() + off, data.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        result = Error("write " + path + ": " + errnoText(errno));
        break;
      }
      off += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && result.ok()) result = Error("close " + path + ": " + errnoText(errno));
  }
  secureWipe(data);
  return result;
}

// ---- remote key ----

namespace {

// Splits "host:port" as the address forms of the HTTP server are written;
// false when the text is not of that form.
bool splitHostPort(std::string_view hp, std::string_view& host) {
  const size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) return false;  // missing port
  size_t j = 0, k = 0;
  if (hp[0] == '[') {
    const size_t end = hp.find(']');
    if (end == std::string_view::npos) return false;  // missing ']'
    if (end + 1 != colon) return false;               // missing port or too many colons
    host = hp.substr(1, end - 1);
    j = 1, k = end + 1;
  } else {
    host = hp.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return false;  // too many colons
  }
  if (hp.substr(j).find('[') != std::string_view::npos) return false;
  if (hp.substr(k).find(']') != std::string_view::npos) return false;
  return true;
}

}  // namespace

std::string pairingRemoteKey(std::string_view remoteAddr) {
  std::string_view host;
  std::string key(splitHostPort(remoteAddr, host) ? host : remoteAddr);
  return key.empty() ? "unknown" : key;
}

// ---- wire records ----

protocol::JSON PairingChallengeResponse::toJSON() const {
  protocol::JSON j = protocol::JSON::object();
  j["serverPublicKey"] = serverPublicKey;
  j["serverFingerprint"] = serverFingerprint;
  j["expiresAt"] = protocol::formatRFC3339Nano(expiresAt);
  return j;
}

protocol::JSON PairingCompleteRequest::toJSON() const {
  protocol::JSON j = protocol::JSON::object();
  j["clientPublicKey"] = clientPublicKey;
  j["pairingCode"] = pairingCode;
  if (!name.empty()) j["name"] = name;
  return j;
}

Result<PairingCompleteRequest> PairingCompleteRequest::fromJSON(const protocol::JSON& value) {
  if (auto st = protocol::expectObject(value); !st) return st.error();
  PairingCompleteRequest r;
  for (auto [name, field] :
       {std::pair{"clientPublicKey", &r.clientPublicKey}, std::pair{"pairingCode", &r.pairingCode},
        std::pair{"name", &r.name}}) {
    if (auto st = protocol::readField(value, name, *field); !st) return st.error();
  }
  return r;
}

Result<PairingCompleteRequest> decodePairingCompleteRequest(std::string_view body) {
  auto value = protocol::parseFirstJSONValue(body);
  if (!value) return value.error();
  return PairingCompleteRequest::fromJSON(*value);
}

protocol::JSON PairingCompleteResponse::toJSON() const {
  protocol::JSON j = protocol::JSON::object();
  j["peerID"] = peerID;
  j["serverPublicKey"] = serverPublicKey;
  j["serverFingerprint"] = serverFingerprint;
  j["createdAt"] = protocol::formatRFC3339Nano(createdAt);
  return j;
}

}  // namespace tessivar
