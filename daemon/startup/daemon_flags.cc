#include "daemon/startup/daemon_flags.h"

#include "base/flags.h"
#include "daemon/startup/config_dir.h"

namespace tessivar {

DaemonFlagsOutcome parseDaemonFlags(const std::vector<std::string>& args, std::ostream& err,
                                    const std::string& defaultConfig) {
  // The defaults are the ones DaemonOptions starts with (-config excepted).
  const DaemonOptions d;
  DaemonOptions o;
  FlagSet fs("tessivard");
  fs.stringFlag(&o.addr, "addr", d.addr, "address to bind on");
  fs.intFlag(&o.port, "port", d.port, "TCP port for the control channel");
  fs.stringFlag(&o.config, "config", defaultConfig, "directory for server key and paired peers");
  fs.stringFlag(&o.pairingCodeFile, "pairing-code-file", d.pairingCodeFile,
                "optional file for the current local pairing code JSON");
  fs.boolFlag(&o.pairing, "pairing", d.pairing, "allow pairing challenge creation");
  fs.boolFlag(&o.allowRepairing, "allow-repairing", d.allowRepairing,
              "keep pairing open after the first peer is paired");
  fs.boolFlag(&o.listPeers, "list-peers", d.listPeers, "list paired peers and exit");
  fs.stringFlag(&o.revokePeer, "revoke-peer", d.revokePeer,
                "revoke the peer with this ID and exit");
  fs.boolFlag(&o.allowPublicTargets, "allow-public-targets", d.allowPublicTargets,
              "allow companion scans of public IP targets");
  fs.boolFlag(&o.allowLoopbackScan, "allow-loopback-scan", d.allowLoopbackScan,
              "allow companion scans of the host's own loopback");
  fs.boolFlag(&o.allowCapture, "allow-capture", d.allowCapture,
              "allow paired peers to start packet captures");
  fs.boolFlag(&o.allowPublicTrace, "allow-public-trace", d.allowPublicTrace,
              "allow companion UDP traceroute to public targets (benign path diagnostic; public "
              "TCP scans stay gated by -allow-public-targets)");
  fs.boolFlag(&o.unsafeAllInterfaces, "unsafe-all-interfaces", d.unsafeAllInterfaces,
              "allow binding 0.0.0.0/:: on every interface");
  fs.boolFlag(&o.watchLAN, "watch-lan", d.watchLAN,
              "record gentle LAN neighbor baseline and delta events");
  fs.durationFlag(&o.watchInterval, "watch-interval", d.watchInterval, "LAN watcher interval");
  FlagParse r = fs.parse(args, err);
  if (r != FlagParse::ok) return flagExitStatus(r);
  return o;
}

DaemonFlagsOutcome parseDaemonFlags(const std::vector<std::string>& args, std::ostream& err) {
  return parseDaemonFlags(args, err, defaultConfigDir());
}

}  // namespace tessivar
