/*
 * Reads the pairing-code JSON and the daemon's error replies, picks host names and words the
 * messages. The map from parsePairingPayload feeds pairingHost, challengeAddress and
 * payloadExpiry. The two host choices differ on purpose of use: the link accepts any non-empty
 * host text, the challenge request only an IPv4 literal. Malformed JSON does not throw but gives
 * an empty optional, and no function keeps state.
 */
#include "app/core/pairing.h"

#include <nlohmann/json.hpp>

#include "base/ip_text.h"
#include "protocol/rfc3339.h"
#include "protocol/routes.h"

namespace tessivar::app {
namespace {

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  // For "  ab \n" b is 2 and e is 3, so two characters are kept. The early return above guarantees
  // that e is a real position.
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::optional<PairingPayload> parsePairingPayload(std::string_view bytes) {
  auto doc = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  PairingPayload payload;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    // Members of other types are skipped without failing the rest: {"host":"a","n":1} gives a map
    // with host alone.
    if (it.value().is_string()) payload[it.key()] = it.value().get<std::string>();
  }
  return payload;
}

std::string pairingHost(const PairingPayload& payload,
                        const std::optional<std::string>& localHostName) {
  if (auto it = payload.find("host"); it != payload.end() && !it->second.empty()) {
    return it->second;
  }
  if (localHostName) {
    std::string name = trim(*localHostName);
    // "studio\n" becomes "studio.local"; a name of blanks alone falls through to "localhost".
    if (!name.empty()) return name + ".local";
  }
  return "localhost";
}

bool isIPv4Literal(std::string_view text) {
  auto address = parseIPLiteral(text);
  return address && address->is_v4();
}

std::string challengeAddress(const std::optional<PairingPayload>& payload,
                             const std::optional<std::string>& lanIPv4) {
  // The given address is checked too: text that is no IPv4 literal is passed over in favour of the
  // payload's host.
  if (lanIPv4 && isIPv4Literal(*lanIPv4)) return *lanIPv4;
  if (payload) {
    if (auto it = payload->find("host"); it != payload->end() && isIPv4Literal(it->second)) {
      return it->second;
    }
  }
  return "127.0.0.1";
}

std::optional<std::string> replyReason(std::string_view body) {
  auto doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto it = doc.find("error");
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  std::string text = trim(it->get<std::string>());
  // A blank reason counts as none, so httpStatusText does not append an empty sentence.
  if (text.empty()) return std::nullopt;
  return text;
}

bool isPairingClosedReply(int status, const std::optional<std::string>& reason) {
  // An empty optional never equals the constant, so a 403 without a reason is not taken for closed
  // pairing. The match is exact, on text that replyReason has already trimmed.
  return status == 403 && reason == protocol::kPairingClosedError;
}

std::optional<std::chrono::system_clock::time_point> payloadExpiry(const PairingPayload& payload) {
  // A non-string expiresAt was dropped by parsePairingPayload and so looks the same as a missing
  // one.
  auto it = payload.find("expiresAt");
  if (it == payload.end()) return std::nullopt;
  auto t = protocol::parseRFC3339(it->second);
  if (!t) return std::nullopt;
  return t->timePoint();
}

std::string pairingNotReadyMessage() {
  return "Pairing code not ready";
}
std::string invalidURLText() {
  return "Internal companion URL is invalid.";
}
std::string httpStatusText(int status) {
  return "Companion returned HTTP " + std::to_string(status) + ".";
}
std::string httpStatusText(int status, const std::optional<std::string>& reason) {
  std::string text = httpStatusText(status);
  // A closing full stop is added: 403 with "busy" gives "Companion returned HTTP 403. The daemon
  // said: busy."
  if (reason) text += " The daemon said: " + *reason + ".";
  return text;
}
std::string challengeTimeoutText(std::string_view port) {
  return "Timed out waiting for the local daemon on port " + std::string(port) + ".";
}
std::string daemonStartingText() {
  return "The daemon is starting. Try again in a few seconds.";
}
std::string readyText(std::string_view host) {
  return "Ready on " + std::string(host) + ":" + std::string(kDaemonPort) +
         ". The iPhone verifies this companion automatically.";
}
std::string notReadyWindowText(std::string_view why) {
  // `why` is appended as it stands, so it should be a complete sentence, as daemonStartingText is.
  return "No pairing code to offer right now. " + std::string(why);
}
std::string copiedText() {
  return "Copied";
}

}  // namespace tessivar::app
