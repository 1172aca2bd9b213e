// Pairing on the app's side: the pairing-code file read as a map of its text
// members, the host put into the link (the file's host, else the local host
// name + ".local", else "localhost"), the pairing link with query
// percent-encoding, the address the challenge request goes to, and the texts
// of the pairing alerts and window. The query encoding is written by hand
// because its character set is this link's own (it keeps '&' and '=') and
// app/core stays free of Qt.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessivar::app {

// The daemon's TCP port, as text: on the daemon's command line, in every
// loopback URL and in the link.
inline constexpr std::string_view kDaemonPort = "50051";

using PairingPayload = std::map<std::string, std::string, std::less<>>;

// The file's members whose values are strings; none unless the bytes are one
// JSON object.
std::optional<PairingPayload> parsePairingPayload(std::string_view bytes);

// Every byte outside the URL query characters (letters, digits, "-._~",
// "!$&'()*+,;=", ":@/?") becomes %XX with upper-case hex digits.
std::string percentEncodeQuery(std::string_view text);

// "pellux-orvat://pair?host=H&port=P&code=C&fingerprint=F"; host, code and
// fingerprint percent-encoded, the port as given.
std::string pairingLink(std::string_view host, std::string_view port, std::string_view code,
                        std::string_view fingerprint);

// The payload's non-empty "host"; else the local host name (trimmed) +
// ".local"; else "localhost".
std::string pairingHost(const PairingPayload& payload,
                        const std::optional<std::string>& localHostName);

// Where the challenge request is sent: the daemon started with "-addr lan"
// listens on the LAN IPv4 address it also writes as the file's host, and on
// 127.0.0.1 only when there is none. So: the file's host when it is an IPv4
// literal, otherwise 127.0.0.1.
std::string challengeAddress(const std::optional<PairingPayload>& payload);

bool isIPv4Literal(std::string_view text);

// Alert and window texts.
std::string pairingNotReadyMessage();
std::string invalidURLText();
std::string httpStatusText(int status);  // "Companion returned HTTP 403."
std::string challengeTimeoutText(std::string_view port);
std::string daemonStartingText();
std::string readyText(std::string_view host);

}  // namespace tessivar::app
