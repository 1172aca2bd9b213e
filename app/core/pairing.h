// Pairing on the app's side: the pairing-code file read as a map of its text
// members, the host put into the link (the file's host, else the local host
// name + ".local", else "localhost"), the address the challenge request goes
// to, and the texts of the pairing alerts and window. The link itself is
// protocol/pairing_link.h's.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/routes.h"

namespace tessivar::app {

// The daemon's TCP port, as text: on the daemon's command line, in every
// URL the app asks and in the link.
inline constexpr std::string_view kDaemonPort = protocol::kDefaultDaemonPortText;

using PairingPayload = std::map<std::string, std::string, std::less<>>;

// The file's members whose values are strings; none unless the bytes are one
// JSON object.
std::optional<PairingPayload> parsePairingPayload(std::string_view bytes);

// The payload's non-empty "host"; else the local host name (trimmed) +
// ".local"; else "localhost".
std::string pairingHost(const PairingPayload& payload,
                        const std::optional<std::string>& localHostName);

// Where the challenge request is sent: the daemon started with "-addr lan"
// listens on the LAN IPv4 address it had at its start, and on 127.0.0.1 only
// when there was none. So: `lanIPv4`, the LAN address the running daemon was
// started with (right after a move the file may still name the address it
// left); else the file's host when it is an IPv4 literal; else 127.0.0.1.
std::string challengeAddress(const std::optional<PairingPayload>& payload,
                             const std::optional<std::string>& lanIPv4);

// A bare dotted quad (base/ip_text.h reads it).
bool isIPv4Literal(std::string_view text);

// The daemon's reason in an error reply: the `error` text of a JSON object
// body; none for any other body.
std::optional<std::string> replyReason(std::string_view body);
// The daemon refused the challenge because pairing is closed (a phone is
// paired): what the launch-time showing keeps quiet about.
bool isPairingClosedReply(int status, const std::optional<std::string>& reason);

// When the code in the payload expires ("expiresAt"); none when it is
// missing or not RFC 3339 text.
std::optional<std::chrono::system_clock::time_point> payloadExpiry(const PairingPayload& payload);

// Alert and window texts.
std::string pairingNotReadyMessage();
std::string invalidURLText();
std::string httpStatusText(int status);  // "Companion returned HTTP 403."
// The same followed by the daemon's reason, when it gave one: "Companion
// returned HTTP 403. The daemon said: pairing is closed; ...".
std::string httpStatusText(int status, const std::optional<std::string>& reason);
std::string challengeTimeoutText(std::string_view port);
std::string daemonStartingText();
std::string readyText(std::string_view host);
// The pairing window's line while it has no code it could offer.
std::string notReadyWindowText(std::string_view why);
// The copy button's title for a moment after a copy.
std::string copiedText();

}  // namespace tessivar::app
