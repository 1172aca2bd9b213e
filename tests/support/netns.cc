#include "tests/support/netns.h"

#include <unistd.h>

#include <atomic>
#include <stdexcept>

namespace tessivar::test {

Netns::Netns(const std::string& prefix) : name_(uniqueName("tv" + prefix)) {
  auto r = run({"ip", "netns", "add", name_});
  if (r.status != 0) throw std::runtime_error("ip netns add " + name_ + ": " + r.err);
  exec({"ip", "link", "set", "lo", "up"});
  sh("sysctl -qw net.ipv4.icmp_ratelimit=0 net.ipv6.icmp.ratelimit=0 2>/dev/null || true");
}

Netns::~Netns() {
  run({"ip", "netns", "del", name_});
}

std::vector<std::string> Netns::wrap(std::vector<std::string> argv) const {
  std::vector<std::string> full = {"ip", "netns", "exec", name_};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

RunResult Netns::exec(std::vector<std::string> argv) const {
  return run(wrap(std::move(argv)));
}

RunResult Netns::sh(const std::string& script) const {
  return exec({"/bin/sh", "-c", script});
}

std::unique_ptr<Process> Netns::spawn(std::vector<std::string> argv,
                                      std::map<std::string, std::string> env) const {
  return std::make_unique<Process>(wrap(std::move(argv)), std::move(env));
}

void linkNamespaces(const Netns& a, const std::string& ifA, const std::string& addrA,
                    const Netns& b, const std::string& ifB, const std::string& addrB) {
  auto must = [](const RunResult& r, const std::string& what) {
    if (r.status != 0) throw std::runtime_error(what + ": " + r.err);
  };
  must(run({"ip", "link", "add", ifA, "netns", a.name(), "type", "veth", "peer", "name", ifB,
            "netns", b.name()}),
       "veth " + ifA);
  must(a.exec({"ip", "addr", "add", addrA, "dev", ifA}), "addr " + addrA);
  must(b.exec({"ip", "addr", "add", addrB, "dev", ifB}), "addr " + addrB);
  must(a.exec({"ip", "link", "set", ifA, "up"}), "up " + ifA);
  must(b.exec({"ip", "link", "set", ifB, "up"}), "up " + ifB);
}

RoutedLan::RoutedLan() {
  static std::atomic<int> counter{0};
  subnet = 100 + (::getpid() * 7 + counter++ * 13) % 150;
  std::string x = std::to_string(subnet);
  scanner = std::make_unique<Netns>("scn");
  router = std::make_unique<Netns>("rtr");
  target = std::make_unique<Netns>("tgt");
  scannerAddr = "10." + x + ".0.1";
  routerNear = "10." + x + ".0.2";
  routerFar = "10." + x + ".1.1";
  targetAddr = "10." + x + ".1.2";
  std::string s1 = uniqueName("vs"), r1 = uniqueName("vr"), r2 = uniqueName("vq"),
              t1 = uniqueName("vt");
  linkNamespaces(*scanner, s1, scannerAddr + "/24", *router, r1, routerNear + "/24");
  linkNamespaces(*router, r2, routerFar + "/24", *target, t1, targetAddr + "/24");
  scanner->exec({"ip", "route", "add", "default", "via", routerNear});
  target->exec({"ip", "route", "add", "default", "via", routerFar});
  router->exec({"sysctl", "-qw", "net.ipv4.ip_forward=1"});
}

}  // namespace tessivar::test
