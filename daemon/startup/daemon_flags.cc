#include "daemon/startup/daemon_flags.h"

#include "base/flags.h"
#include "daemon/startup/config_dir.h"

namespace tessivar {

DaemonFlagsOutcome parseDaemonFlags(const std::vector<std::string>& args, std::ostream& err,
                                    const std::string& defaultConfig) {
  DaemonOptions o;
  FlagSet fs("tessivard");
  fs.stringFlag(&o.addr, "addr", "127.0.0.1", "address to bind on");
  fs.intFlag(&o.port, "port", protocol::kDefaultDaemonPort, "TCP port for the control channel");
  fs.stringFlag(&o.config, "config", defaultConfig, "directory for server key and paired peers");
  fs.stringFlag(&o.pairingCodeFile, "pairing-code-file", "",
                "optional file for the current local pairing code JSON");
  fs.boolFlag(&o.pairing, "pairing", true, "allow pairing challenge creation");
  fs.boolFlag(&o.allowRepairing, "allow-repairing", false,
              "keep pairing open after the first peer is paired");
  fs.boolFlag(&o.listPeers, "list-peers", false, "list paired peers and exit");
  fs.stringFlag(&o.revokePeer, "revoke-peer", "", "revoke the peer with this ID and exit");
  fs.boolFlag(&o.allowPublicTargets, "allow-public-targets", false,
              "allow companion scans of public IP targets");
  fs.boolFlag(&o.allowLoopbackScan, "allow-loopback-scan", false,
              "allow companion scans of the host's own loopback");
  fs.boolFlag(&o.allowCapture, "allow-capture", false,
              "allow paired peers to start packet captures");
  fs.boolFlag(&o.allowPublicTrace, "allow-public-trace", true,
              "allow companion UDP traceroute to public targets (benign path diagnostic; public "
              "TCP scans stay gated by -allow-public-targets)");
  fs.boolFlag(&o.unsafeAllInterfaces, "unsafe-all-interfaces", false,
              "allow binding 0.0.0.0/:: on every interface");
  fs.boolFlag(&o.watchLAN, "watch-lan", true,
              "record gentle LAN neighbor baseline and delta events");
  fs.durationFlag(&o.watchInterval, "watch-interval", std::chrono::minutes(5),
                  "LAN watcher interval");
  FlagParse r = fs.parse(args, err);
  if (r != FlagParse::ok) return flagExitStatus(r);
  return o;
}

DaemonFlagsOutcome parseDaemonFlags(const std::vector<std::string>& args, std::ostream& err) {
  return parseDaemonFlags(args, err, defaultConfigDir());
}

}  // namespace tessivar
