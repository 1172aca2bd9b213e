// The daemon's command line: fifteen flags, parsed into DaemonOptions.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

#include "protocol/routes.h"

namespace tessivar {

// Each member starts at its flag's default (-config's is worked out at start).
struct DaemonOptions {
  std::string addr = "127.0.0.1";
  int64_t port = protocol::kDefaultDaemonPort;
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
};

// Either the options to run with, or the exit status when the command line
// ends the process (0 after -h/-help, 2 after a bad flag; the complaint and
// the flag listing have then been written to `err`).
using DaemonFlagsOutcome = std::variant<DaemonOptions, int>;

// `args` are the arguments after the program name. `defaultConfig` is the
// default of -config, worked out before parsing (defaultConfigDir()).
DaemonFlagsOutcome parseDaemonFlags(const std::vector<std::string>& args, std::ostream& err,
                                    const std::string& defaultConfig);
// The same with the default configuration directory of this account.
DaemonFlagsOutcome parseDaemonFlags(const std::vector<std::string>& args, std::ostream& err);

}  // namespace tessivar
