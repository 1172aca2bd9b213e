// Pairing: the one short-lived eight-digit code a phone must present to
// become a peer, the file through which the companion app shows that code,
// the key by which pairing attempts are limited, and the JSON records of the
// two pairing endpoints.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "protocol/rfc3339.h"
#include "protocol/wire_json.h"

namespace tessivar {

// How long an issued pairing code stays valid.
inline constexpr std::chrono::minutes kPairingCodeLifetime{10};

// Fills its argument with random bytes or fails.
using RandomSource = std::function<Status(std::span<uint8_t>)>;

// Eight decimal digits, leading zeros kept, every code equally likely; drawn
// from the system's secure random source (or `random`).
Result<std::string> randomPairingCode();
Result<std::string> randomPairingCode(const RandomSource& random);

// A pairing code with its expiry (in the local zone).
struct PairingCodeGrant {
  std::string code;
  protocol::WallTime expiresAt;
  bool newlyIssued = false;
};

// Holds the current pairing code. Each operation locks the code for its own
// duration only. Issuing is serialised as a whole: two callers that find the
// code expired at the same moment get one new code between them, and the
// `onIssued` callback (which writes the pairing-code file) runs before any
// other code can be issued, so the file always shows the code in force.
class PairingManager {
 public:
  struct Clock {
    // Wall time gives the expiry as shown; steady time decides validity, so
    // that a change of the system clock neither extends nor cuts a code's life.
    std::function<std::chrono::system_clock::time_point()> wall = std::chrono::system_clock::now;
    std::function<std::chrono::steady_clock::time_point()> steady = std::chrono::steady_clock::now;
  };
  // Runs while issuing is still serialised; must not call back into the manager's
  // issue or currentOrIssue.
  using OnIssued = std::function<void(const PairingCodeGrant&)>;

  explicit PairingManager(bool enabled) : PairingManager(enabled, Clock{}) {}
  PairingManager(bool enabled, Clock clock, RandomSource random = {});
  ~PairingManager();
  PairingManager(const PairingManager&) = delete;
  PairingManager& operator=(const PairingManager&) = delete;

  bool enabled() const { return enabled_; }

  // Draws a new code valid for `lifetime`, replacing any current one.
  // Error "pairing disabled" when pairing is off; a random-source failure is
  // returned as it is.
  Result<PairingCodeGrant> issue(std::chrono::nanoseconds lifetime, const OnIssued& onIssued = {});
  // The current code while it is valid (newlyIssued false), else a new one
  // as `issue` draws it (newlyIssued true).
  Result<PairingCodeGrant> currentOrIssue(std::chrono::nanoseconds lifetime,
                                          const OnIssued& onIssued = {});
  // True when `code` is the current code and it has not expired; the code is
  // then used up. Compared in time independent of where the bytes differ.
  bool consume(std::string_view code);

 private:
  Result<PairingCodeGrant> issueSerialised(std::chrono::nanoseconds lifetime,
                                           const OnIssued& onIssued);
  void clearLocked();

  const bool enabled_;
  const Clock clock_;
  const RandomSource random_;

  // Held across check, draw, store and callback of every issue.
  std::mutex issueMu_;
  // Guards the fields below; never held while waiting for issueMu_.
  std::mutex mu_;
  std::string code_;  // empty when none
  protocol::WallTime expiresAt_;
  std::chrono::steady_clock::time_point expiresSteady_;
};

// The pairing-code file's record.
struct PairingCodeFile {
  std::string pairingCode;
  protocol::WallTime expiresAt;
  std::string serverFingerprint;
  std::string host;  // left out when empty

  protocol::JSON toJSON() const;
};

// Writes the pairing-code file: the record indented by two spaces and a line
// feed. A new file gets mode 0600; an existing one keeps its mode and is
// truncated and rewritten in place (the companion app created it and keeps
// reading it). The directory is not created. An empty path writes nothing.
Status writePairingCodeFile(const std::string& path, std::string_view code,
                            const protocol::WallTime& expiresAt, std::string_view fingerprint,
                            std::string_view host);

// The key of pairing attempts from a connection: the host part of
// "host:port" (brackets of an IPv6 host removed); the whole address when it
// does not split; "unknown" when that leaves nothing.
std::string pairingRemoteKey(std::string_view remoteAddr);

// The reply of /v1/pairing/challenge.
struct PairingChallengeResponse {
  std::string serverPublicKey;
  std::string serverFingerprint;
  protocol::WallTime expiresAt;

  protocol::JSON toJSON() const;
};

// The request of /v1/pairing/complete.
struct PairingCompleteRequest {
  std::string clientPublicKey;
  std::string pairingCode;
  std::string name;  // may be absent

  protocol::JSON toJSON() const;
  static Result<PairingCompleteRequest> fromJSON(const protocol::JSON& value);
};

// Decodes the first JSON value of `body` (what follows it is not read).
Result<PairingCompleteRequest> decodePairingCompleteRequest(std::string_view body);

// The reply of /v1/pairing/complete.
struct PairingCompleteResponse {
  std::string peerID;
  std::string serverPublicKey;
  std::string serverFingerprint;
  protocol::WallTime createdAt;

  protocol::JSON toJSON() const;
};

}  // namespace tessivar
