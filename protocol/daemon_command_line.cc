#include "protocol/daemon_command_line.h"

#include "base/flags.h"

namespace tessivar::protocol {

std::string flagArgument(std::string_view name) {
  return "-" + std::string(name);
}

DaemonFlagsOutcome parseDaemonFlags(const std::vector<std::string>& args, std::ostream& err,
                                    const std::string& defaultConfig) {
  namespace f = daemon_flag;
  auto n = [](std::string_view name) { return std::string(name); };
  // The defaults are the ones DaemonOptions starts with (-config excepted).
  const DaemonOptions d;
  DaemonOptions o;
  FlagSet fs("tessivard");
  fs.stringFlag(&o.addr, n(f::kAddr), d.addr, "address to bind on");
  fs.intFlag(&o.port, n(f::kPort), d.port, "TCP port for the control channel");
  fs.stringFlag(&o.config, n(f::kConfig), defaultConfig,
                "directory for server key and paired peers");
  fs.stringFlag(&o.pairingCodeFile, n(f::kPairingCodeFile), d.pairingCodeFile,
                "optional file for the current local pairing code JSON");
  fs.boolFlag(&o.pairing, n(f::kPairing), d.pairing, "allow pairing challenge creation");
  fs.boolFlag(&o.allowRepairing, n(f::kAllowRepairing), d.allowRepairing,
              "keep pairing open after the first peer is paired");
  fs.boolFlag(&o.listPeers, n(f::kListPeers), d.listPeers, "list paired peers and exit");
  fs.stringFlag(&o.revokePeer, n(f::kRevokePeer), d.revokePeer,
                "revoke the peer with this ID and exit");
  fs.boolFlag(&o.allowPublicTargets, n(f::kAllowPublicTargets), d.allowPublicTargets,
              "allow companion scans of public IP targets");
  fs.boolFlag(&o.allowLoopbackScan, n(f::kAllowLoopbackScan), d.allowLoopbackScan,
              "allow companion scans of the host's own loopback");
  fs.boolFlag(&o.allowCapture, n(f::kAllowCapture), d.allowCapture,
              "allow paired peers to start packet captures");
  fs.boolFlag(&o.allowPublicTrace, n(f::kAllowPublicTrace), d.allowPublicTrace,
              "allow companion UDP traceroute to public targets (benign path diagnostic; public "
              "TCP scans stay gated by " +
                  flagArgument(f::kAllowPublicTargets) + ")");
  fs.boolFlag(&o.unsafeAllInterfaces, n(f::kUnsafeAllInterfaces), d.unsafeAllInterfaces,
              "allow binding 0.0.0.0/:: on every interface");
  fs.boolFlag(&o.watchLAN, n(f::kWatchLAN), d.watchLAN,
              "record gentle LAN neighbor baseline and delta events");
  fs.durationFlag(&o.watchInterval, n(f::kWatchInterval), d.watchInterval, "LAN watcher interval");
  FlagParse r = fs.parse(args, err);
  if (r != FlagParse::ok) return flagExitStatus(r);
  return o;
}

std::vector<std::string> companionDaemonArguments(std::string_view port, std::string_view configDir,
                                                  std::string_view pairingCodeFile) {
  namespace f = daemon_flag;
  return {flagArgument(f::kAddr),
          std::string(kLANBindAddress),
          flagArgument(f::kPort),
          std::string(port),
          flagArgument(f::kConfig),
          std::string(configDir),
          flagArgument(f::kPairingCodeFile),
          std::string(pairingCodeFile)};
}

}  // namespace tessivar::protocol
