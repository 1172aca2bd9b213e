// The files of the daemon's configuration folder, named once: the daemon
// writes them, the companion app reads the pairing code and the event
// history from them, and the tests look for them.
#pragma once

#include <string_view>

namespace tessivar::protocol {

// The daemon's X25519 key, mode 0600.
inline constexpr std::string_view kServerKeyFile = "server.key";
// The paired peers, mode 0600.
inline constexpr std::string_view kPeersFile = "peers.json";
// The event history (SQLite), opened only by a serving daemon.
inline constexpr std::string_view kEventsFile = "events.sqlite";
// The current pairing code, unless -pairing-code-file names another file.
inline constexpr std::string_view kPairingCodeFile = "pairing-code.json";

}  // namespace tessivar::protocol
