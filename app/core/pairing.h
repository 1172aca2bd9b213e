// Pairing on the app's side: the pairing-code file read as a map of its text
// members, the host put into the link (the file's host, else the local host
// name + ".local", else "localhost"), the address the challenge request goes
// to, and the texts of the pairing alerts and window. The link itself is
// protocol/pairing_link.h's.
#pragma once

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
// listens on the LAN IPv4 address it also writes as the file's host, and on
// 127.0.0.1 only when there is none. So: the file's host when it is an IPv4
// literal; else (no file yet, or one left unreadable or without a host) the
// computer's LAN address as the daemon chose it, `lanIPv4`; else 127.0.0.1.
std::string challengeAddress(const std::optional<PairingPayload>& payload,
                             const std::optional<std::string>& lanIPv4);

bool isIPv4Literal(std::string_view text);

// Alert and window texts.
std::string pairingNotReadyMessage();
std::string invalidURLText();
std::string httpStatusText(int status);  // "Companion returned HTTP 403."
std::string challengeTimeoutText(std::string_view port);
std::string daemonStartingText();
std::string readyText(std::string_view host);

}  // namespace tessivar::app
