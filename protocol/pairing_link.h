// The pairing link a phone reads from the QR code,
// "pellux-orvat://pair?host=H&port=P&code=C&fingerprint=F": built by the
// companion app, read back by `tessivarctl pair`.
//
// The query encoding is written by hand: its character set is this link's own
// (the RFC 3986 query characters, which keep "&", "=" and "/" as they are),
// and the programs that build the link link no URL library.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace tessivar::protocol {

inline constexpr std::string_view kPairingLinkPrefix = "pellux-orvat://pair?";

// Every byte outside the URL query characters (letters, digits, "-._~",
// "!$&'()*+,;=", ":@/?") becomes %XX with upper-case hex digits.
std::string percentEncodeQuery(std::string_view text);

// "%XX" (either case of hex digit) becomes its byte and "+" a space; a "%"
// not followed by two hex digits stays as it is.
std::string percentDecodeQuery(std::string_view text);

// "pellux-orvat://pair?host=H&port=P&code=C&fingerprint=F" in this order;
// host, code and fingerprint percent-encoded, the port as given.
std::string buildPairingLink(std::string_view host, std::string_view port, std::string_view code,
                             std::string_view fingerprint);

// What a pairing link carries.
struct PairingLink {
  std::string host;
  int port = 0;
  std::string code;         // text: leading zeros stay
  std::string fingerprint;  // the daemon key the link pins, 32 hex digits
};

// True when `text` starts with kPairingLinkPrefix.
bool isPairingLink(std::string_view text);

// Reads a pairing link: the query's name=value pairs, each percent-decoded
// (a later pair of the same name wins, unknown names are ignored). Errors:
// "not a pairing link", "pairing link has no host" (also for a host holding
// a NUL byte), "pairing link has no valid fingerprint" (not 32 bytes),
// "pairing link: bad port P". The code may be absent (empty).
Result<PairingLink> parsePairingLink(std::string_view text);

// A decimal TCP port, 1 to 65535, with nothing around it; else "bad port TEXT".
Result<int> parsePort(std::string_view text);

}  // namespace tessivar::protocol
