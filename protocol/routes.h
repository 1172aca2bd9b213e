// The daemon's HTTP paths and its default TCP port: what the daemon serves
// and what tessivarctl, the companion app and the tests ask for, written once.
#pragma once

#include <string_view>

namespace tessivar::protocol {

// GET: the daemon answers while it runs.
inline constexpr std::string_view kHealthPath = "/healthz";
// POST: makes sure a valid pairing code exists and answers the challenge.
inline constexpr std::string_view kPairingChallengePath = "/v1/pairing/challenge";
// POST: a phone's proof of the code and its public key.
inline constexpr std::string_view kPairingCompletePath = "/v1/pairing/complete";
// POST: the one path of the encrypted RPC channel.
inline constexpr std::string_view kRPCPath = "/v1/rpc";

// The `error` text of a pairing refusal while pairing is closed: a phone is
// paired and the daemon does not allow re-pairing.
inline constexpr std::string_view kPairingClosedError =
    "pairing is closed; re-open it on the companion to add another device";

// The daemon's TCP port unless -port says otherwise, as a number and as the
// text that goes into command lines, URLs and the pairing link.
inline constexpr int kDefaultDaemonPort = 50051;
inline constexpr std::string_view kDefaultDaemonPortText = "50051";

namespace detail {
constexpr int decimalValue(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}
}  // namespace detail
static_assert(detail::decimalValue(kDefaultDaemonPortText) == kDefaultDaemonPort,
              "the default port's text and number must agree");

}  // namespace tessivar::protocol
