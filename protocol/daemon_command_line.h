// The daemon's command line, written once for both sides of it: the daemon
// parses its arguments here, and the companion app builds the command line
// it starts its daemon with (and the capture helper script's) from the same
// flag names, and reads a running daemon's arguments with the same parser
// when it looks for one an earlier run left behind. Fifteen flags, parsed
// into DaemonOptions.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/routes.h"

namespace tessivar::protocol {

// The flags' names, without the leading dash.
namespace daemon_flag {
inline constexpr std::string_view kAddr = "addr";
inline constexpr std::string_view kPort = "port";
inline constexpr std::string_view kConfig = "config";
inline constexpr std::string_view kPairingCodeFile = "pairing-code-file";
inline constexpr std::string_view kPairing = "pairing";
inline constexpr std::string_view kAllowRepairing = "allow-repairing";
inline constexpr std::string_view kListPeers = "list-peers";
inline constexpr std::string_view kRevokePeer = "revoke-peer";
inline constexpr std::string_view kAllowPublicTargets = "allow-public-targets";
inline constexpr std::string_view kAllowLoopbackScan = "allow-loopback-scan";
inline constexpr std::string_view kAllowCapture = "allow-capture";
inline constexpr std::string_view kAllowPublicTrace = "allow-public-trace";
inline constexpr std::string_view kUnsafeAllInterfaces = "unsafe-all-interfaces";
inline constexpr std::string_view kWatchLAN = "watch-lan";
inline constexpr std::string_view kWatchInterval = "watch-interval";
}  // namespace daemon_flag

// The -addr value that binds this machine's LAN IPv4 address.
inline constexpr std::string_view kLANBindAddress = "lan";

// A flag as a command line carries it: "-" and the name.
std::string flagArgument(std::string_view name);

// Each member starts at its flag's default (-config's is worked out at start).
struct DaemonOptions {
  std::string addr = "127.0.0.1";
  int64_t port = kDefaultDaemonPort;
  std::string config;
  std::string pairingCodeFile;
  bool pairing = true;
  bool allowRepairing = false;
  bool listPeers = false;
  std::string revokePeer;
  bool allowPublicTargets = false;
  bool allowLoopbackScan = false;
  bool allowCapture = false;
  bool allowPublicTrace = true;
  bool unsafeAllInterfaces = false;
  bool watchLAN = true;
  std::chrono::nanoseconds watchInterval = std::chrono::minutes(5);

  friend bool operator==(const DaemonOptions&, const DaemonOptions&) = default;
};

// Either the options to run with, or the exit status when the command line
// ends the process (0 after -h/-help, 2 after a bad flag; the complaint and
// the flag listing have then been written to `err`).
using DaemonFlagsOutcome = std::variant<DaemonOptions, int>;

// `args` are the arguments after the program name. `defaultConfig` is the
// default of -config, worked out before parsing (the daemon's
// defaultConfigDir()).
DaemonFlagsOutcome parseDaemonFlags(const std::vector<std::string>& args, std::ostream& err,
                                    const std::string& defaultConfig);

// The arguments the companion app runs its daemon with, in this order:
// -addr lan -port PORT -config DIR -pairing-code-file FILE. The values are
// put in as given (the capture helper script gives shell variables).
std::vector<std::string> companionDaemonArguments(std::string_view port, std::string_view configDir,
                                                  std::string_view pairingCodeFile);

}  // namespace tessivar::protocol
