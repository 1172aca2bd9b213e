// The real tessivard and the real tessivarctl across namespace LANs, as a
// user drives them: the daemon found over DNS-SD from another namespace and
// paired there; scans, traces and the event history through the encrypted
// channel; the LAN watcher's changes arriving through `events --follow`;
// neighbours named by vendor from fixture registries; a host scanned twice
// with `--diff` while its ports change, its XML read by ndiff.
// Every daemon here that is not meant to advertise gets a D-Bus address
// that leads nowhere, so it never reaches an Avahi outside the test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include <re2/re2.h>

#include "protocol/wire_json.h"
#include "tests/support/build_paths.h"
#include "tests/support/daemon.h"
#include "tests/support/namespace_avahi.h"
#include "tests/support/netns.h"
#include "tests/support/peer_client.h"
#include "tests/support/tcp_services.h"
#include "tests/support/test_certs.h"

namespace tessivar::test {
namespace {

using protocol::JSON;

// Lines of `text` that match `pattern` whole.
std::vector<std::string> matching(const std::string& text, const std::string& pattern) {
  RE2 re(pattern);
  std::vector<std::string> out;
  for (const auto& l : splitLines(text)) {
    if (RE2::FullMatch(l, re)) out.push_back(l);
  }
  return out;
}

// The start of a row of `tessivarctl events`: the cursor, then the local
// date and time to the second.
const std::string kEventRow = R"(\d+ +\d{4}-\d\d-\d\d \d\d:\d\d:\d\d +)";

std::map<std::string, std::string> noSystemBus(const TempDir& dir) {
  return {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-bus-here").string()}};
}

// tessivarctl with its own state folder, run inside a namespace.
class Ctl {
 public:
  Ctl(const Netns& ns, std::map<std::string, std::string> env = {})
      : ns_(ns), env_(std::move(env)) {}
  RunResult operator()(const std::vector<std::string>& args) const {
    return run(ns_.wrap(argv(args)), env_);
  }
  // With further environment variables.
  RunResult withEnv(const std::map<std::string, std::string>& env,
                    const std::vector<std::string>& args) const {
    auto all = env_;
    for (const auto& [k, v] : env) all[k] = v;
    return run(ns_.wrap(argv(args)), all);
  }
  fs::path stateDir() const { return state_.path(); }
  std::unique_ptr<Process> spawn(const std::vector<std::string>& args) const {
    return ns_.spawn(argv(args), env_);
  }
  // Pairs with the code from the daemon's pairing-code file.
  RunResult pair(const Daemon& d) const {
    return (*this)({"pair", d.host() + ":" + std::to_string(d.port()), pairingCodeOf(d)});
  }

 private:
  std::vector<std::string> argv(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {tessivar::test::ctlBinary(), "--state", state_.path().string()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  const Netns& ns_;
  std::map<std::string, std::string> env_;
  TempDir state_;
};

std::string fingerprintLogged(const Daemon& d) {
  std::string fingerprint;
  RE2::PartialMatch(d.err(), "server fingerprint ([0-9a-f]{32}) · paired peers", &fingerprint);
  return fingerprint;
}

// ---- DNS-SD ----

struct Listed {
  std::string instance, host, address, port;
  std::vector<std::string> txt;
};

// The rows of `tessivarctl discover`: cells apart by two or more spaces,
// TXT strings by one.
std::vector<Listed> parseDiscover(const std::string& out) {
  std::vector<Listed> rows;
  auto ls = splitLines(out);
  for (size_t i = 1; i < ls.size(); ++i) {
    std::vector<std::string> cells;
    for (size_t at = 0; at < ls[i].size();) {
      size_t gap = ls[i].find("  ", at);
      if (gap == std::string::npos) gap = ls[i].size();
      cells.push_back(ls[i].substr(at, gap - at));
      at = ls[i].find_first_not_of(' ', gap);
      if (at == std::string::npos) break;
    }
    if (cells.size() != 5) continue;
    Listed l{cells[0], cells[1], cells[2], cells[3], {}};
    std::istringstream txt(cells[4]);
    for (std::string t; txt >> t;) l.txt.push_back(t);
    rows.push_back(l);
  }
  return rows;
}

class DaemonDnsSd : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    lan_ = std::make_unique<AvahiLan>("dda", addrA_, "ddb", addrB_);
    ASSERT_EQ(lan_->start(), "");
  }

  // The daemon goes before the Avahi it is registered with.
  void TearDown() override {
    daemon_.reset();
    lan_.reset();
  }

  // `tessivarctl discover` in B until `instance` is listed (or, with
  // `present` false, no longer listed); the last listing.
  std::vector<Listed> discoverInB(const Ctl& ctl, const std::string& instance, bool present) {
    std::vector<Listed> rows;
    for (auto end = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < end;) {
      auto r = ctl({"discover", "--timeout", "5"});
      EXPECT_EQ(r.status, 0) << r.err;
      if (r.status != 0) break;
      rows = parseDiscover(r.out);
      bool seen = false;
      for (const auto& l : rows) seen = seen || l.instance == instance;
      if (seen == present) break;
    }
    return rows;
  }

  std::string addrA_ = "10.79.0.1", addrB_ = "10.79.0.2";
  std::unique_ptr<AvahiLan> lan_;
  std::unique_ptr<Daemon> daemon_;
};

TEST_F(DaemonDnsSd, FoundFromAnotherHostPairedThereAndWithdrawnAtStop) {
  // The daemon gets a host name of its own (in a UTS namespace of its own):
  // its label, without the ".local", names the instance.
  std::string label = uniqueName("Tvd");
  std::string hostName = label + ".local";
  std::string instance = "tessivard-" + label;
  daemon_ = std::make_unique<Daemon>(
      DaemonOptions{.addr = "lan",
                    .env = lan_->avahiA->env(),
                    .netns = lan_->a->name(),
                    .launcher = {"unshare", "--uts", "--", "/bin/sh", "-c",
                                 "hostname \"$0\" && exec \"$@\"", hostName}});
  Daemon& d = *daemon_;
  ASSERT_TRUE(d.ready()) << d.err();
  EXPECT_EQ(d.host(), addrA_);
  ASSERT_TRUE(d.process().waitForErr(
      "bonjour advertising _tessivar._tcp on TCP port " + std::to_string(d.port()) + "\n", 20s))
      << d.err();
  std::string fingerprint = fingerprintLogged(d);
  ASSERT_EQ(fingerprint.size(), 32u) << d.err();

  Ctl ctl(*lan_->b, lan_->avahiB->env());
  auto rows = discoverInB(ctl, instance, true);
  const Listed* found = nullptr;
  for (const auto& l : rows) {
    if (l.instance == instance) found = &l;
  }
  ASSERT_NE(found, nullptr) << "B never listed " << instance;
  EXPECT_EQ(found->host, label + ".local");
  EXPECT_EQ(found->address, addrA_);
  EXPECT_EQ(found->port, std::to_string(d.port()));
  EXPECT_EQ(found->txt, (std::vector<std::string>{"proto=tessivar-rpc", "pairing=available",
                                                  "version=0.3", "fingerprint=" + fingerprint}));

  // The pairing-code file names the address a phone should dial.
  auto file = protocol::parseJSON(readFile(d.config() / "pairing-code.json"));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->value("host", ""), addrA_);
  EXPECT_EQ(file->value("serverFingerprint", ""), fingerprint);

  auto paired = ctl.pair(d);
  ASSERT_EQ(paired.status, 0) << paired.err;
  EXPECT_EQ(splitLines(paired.out).at(0), "paired with " + addrA_ + ":" + std::to_string(d.port()));
  EXPECT_EQ(splitLines(paired.out).at(1), "server fingerprint " + fingerprint);
  auto health = ctl({"health"});
  ASSERT_EQ(health.status, 0) << health.err;
  EXPECT_NE(health.out.find("daemon      tessivard 0.3\nfingerprint " + fingerprint + "\n"),
            std::string::npos)
      << health.out;

  d.process().signal(SIGTERM);
  EXPECT_EQ(d.process().wait(15s), 0) << d.err();
  EXPECT_NE(d.err().find("tessivard shutting down"), std::string::npos) << d.err();
  rows = discoverInB(ctl, instance, false);
  for (const auto& l : rows) {
    EXPECT_NE(l.instance, instance) << "B still lists the instance after the daemon stopped";
  }
}

TEST(DaemonNoAvahi, BonjourDisabledAndServingOn) {
  SKIP_UNLESS_ROOT();
  Netns ns("dna"), peer("dnb");
  const std::string addr = "10.79.5.1";
  linkNamespaces(ns, uniqueName("na"), addr + "/24", peer, uniqueName("nb"), "10.79.5.2/24");
  TempDir dir;
  Daemon d(DaemonOptions{.addr = "lan", .env = noSystemBus(dir), .netns = ns.name()});
  ASSERT_TRUE(d.ready()) << d.err();
  EXPECT_EQ(d.host(), addr);
  ASSERT_TRUE(d.process().waitForErr("bonjour disabled: ")) << d.err();
  EXPECT_EQ(matching(d.err(), ".* bonjour disabled: avahi client: Daemon not running").size(), 1u)
      << d.err();
  HttpReply reply;
  runInNetns(ns.name(), [&] { reply = HTTPRequest(addr, d.port(), "GET", "/healthz"); });
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"ok\":true,\"version\":\"0.3\"}\n");
  EXPECT_EQ(d.err().find("bonjour advertising"), std::string::npos) << d.err();
  EXPECT_EQ(d.stop(), 0) << d.err();
}

// ---- probes ----

TEST(DaemonProbes, ScanTraceAndTheirEventsThroughTessivarctl) {
  SKIP_UNLESS_ROOT();
  RoutedLan lan;
  const std::string target = lan.targetAddr;
  TCPService ftp(listenTCPInNetns(lan.target->name(), target, 21),
                 greetThenWait("220 tessivar ftp ready\r\n"));
  // A documentation address on the target host, routed through the router,
  // with a service that counts who reaches it.
  const std::string publicAddr = "203.0.113.5";
  ASSERT_EQ(lan.target->exec({"ip", "addr", "add", publicAddr + "/32", "dev", "lo"}).status, 0);
  ASSERT_EQ(lan.router->exec({"ip", "route", "add", publicAddr, "via", target}).status, 0);
  TCPService publicService(listenTCPInNetns(lan.target->name(), publicAddr, 21),
                           greetThenWait("220 public\r\n"));

  TempDir dir;
  Daemon d(DaemonOptions{
      .addr = lan.scannerAddr, .env = noSystemBus(dir), .netns = lan.scanner->name()});
  ASSERT_TRUE(d.ready()) << d.err();
  Ctl ctl(*lan.scanner);
  auto paired = ctl.pair(d);
  ASSERT_EQ(paired.status, 0) << paired.err;

  auto scan = ctl({"scan", target, "21,22,8000-8002"});
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(matching(scan.out, R"(21 +\d+ ms +220 tessivar ftp ready)").size(), 1u) << scan.out;
  EXPECT_EQ(
      matching(scan.out, "1 open, 4 closed on " + RE2::QuoteMeta(target) + R"( in \d+ ms)").size(),
      1u)
      << scan.out;

  auto raw = ctl({"scan", target, "21,22,8000-8002", "--json"});
  ASSERT_EQ(raw.status, 0) << raw.err;
  auto json = protocol::parseJSON(raw.out);
  ASSERT_TRUE(json.ok()) << raw.out;
  EXPECT_EQ(json->value("target", ""), target);
  EXPECT_EQ(json->value("closed", -1), 4);
  EXPECT_EQ((*json)["limits"], JSON::parse(R"({"concurrency":128,"requestedPorts":5})"));
  ASSERT_EQ((*json)["open"].size(), 1u) << raw.out;
  const JSON& open = (*json)["open"][0];
  EXPECT_EQ(open.value("port", 0), 21);
  EXPECT_EQ(open.value("banner", ""), "220 tessivar ftp ready");
  EXPECT_EQ(open.value("bannerBytes", 0), 24);
  EXPECT_FALSE(open.contains("tls"));

  auto trace = ctl({"trace", target, "--max-hops", "5", "--probes", "1", "--wait", "1000"});
  ASSERT_EQ(trace.status, 0) << trace.err;
  auto hops = matching(trace.out, R"(\d+ +\S+ +[0-9.]+ ms)");
  ASSERT_EQ(hops.size(), 2u) << trace.out;
  EXPECT_TRUE(RE2::FullMatch(hops[0], "1 +" + RE2::QuoteMeta(lan.routerNear) + " .*")) << trace.out;
  EXPECT_TRUE(RE2::FullMatch(hops[1], "2 +" + RE2::QuoteMeta(target) + " .*")) << trace.out;
  EXPECT_EQ(matching(trace.out, "trace to " + RE2::QuoteMeta(target) + R"( in \d+ ms)").size(), 1u)
      << trace.out;

  // A public-looking target is refused before anything is sent.
  auto refused = ctl({"scan", publicAddr, "21"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "error: public target refused; start with -allow-public-targets to override\n");
  EXPECT_EQ(publicService.accepted(), 0);
  // ...though the address answers from the scanner's host.
  EXPECT_TRUE(waitForPortInNetns(lan.scanner->name(), publicAddr, 21));

  // Two scans and one trace, each an event of this peer; the refusal none.
  auto events = ctl({"events"});
  ASSERT_EQ(events.status, 0) << events.err;
  const std::string& row = kEventRow;
  EXPECT_EQ(matching(events.out, row + R"(scan\.tcp +mine +Companion scanned )" +
                                     RE2::QuoteMeta(target) + ": 1 open ports")
                .size(),
            2u)
      << events.out;
  EXPECT_EQ(matching(events.out, row + R"(trace\.udp +mine +Companion UDP trace to )" +
                                     RE2::QuoteMeta(target) + ": 2 hops")
                .size(),
            1u)
      << events.out;
  EXPECT_EQ(matching(events.out, row + R"(scan\.tcp .*)").size(), 2u) << events.out;
}

// ---- LAN watcher ----

// Sends one UDP datagram from inside `ns` to addr:9.
void sendLocalDatagram(const Netns& ns, const std::string& addr) {
  runInNetns(ns.name(), [&] {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    ::inet_pton(AF_INET, addr.c_str(), &to.sin_addr);
    (void)::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
  });
}

TEST(DaemonLanWatcher, ANewNeighbourArrivesThroughEventsFollow) {
  SKIP_UNLESS_ROOT();
  Netns a("dla"), b("dlb");
  // A quiet neighbour table, so that the one neighbour added below is the
  // only change the watcher can see: without IPv6 no multicast NDP entries
  // come up with the link, and the loopback's own entry is made now by one
  // local datagram instead of by the first call in the middle of the test.
  ASSERT_EQ(a.sh("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1")
                .status,
            0);
  const std::string ifA = uniqueName("la"), addrA = "10.79.9.1";
  linkNamespaces(a, ifA, addrA + "/24", b, uniqueName("lb"), "10.79.9.2/24");
  sendLocalDatagram(a, addrA);

  TempDir dir;
  Daemon d(DaemonOptions{.extraArgs = {"-watch-interval", "1s"},
                         .watchLAN = true,
                         .addr = addrA,
                         .env = noSystemBus(dir),
                         .netns = a.name()});
  ASSERT_TRUE(d.ready()) << d.err();
  ASSERT_TRUE(d.process().waitForErr("lan watcher enabled · interval 1s\n")) << d.err();
  Ctl ctl(a);
  auto paired = ctl.pair(d);
  ASSERT_EQ(paired.status, 0) << paired.err;

  auto follow = ctl.spawn({"events", "--follow"});
  // The neighbour must come after the baseline to count as new.
  ASSERT_TRUE(follow->waitForOut("Companion watcher baseline captured\n", 10s))
      << follow->out() << follow->err();
  const std::string neighbour = "10.79.9.50", mac = "02:00:00:00:00:50";
  ASSERT_EQ(a.exec({"ip", "neigh", "add", neighbour, "lladdr", mac, "dev", ifA, "nud", "permanent"})
                .status,
            0);
  bool seen = follow->waitForOut("lan.delta", 15s);
  std::string out = follow->out();
  follow->signal(SIGTERM);
  follow->wait(5s);
  ASSERT_TRUE(seen) << out << follow->err();
  EXPECT_EQ(
      matching(out, kEventRow + R"(lan\.delta +global +Companion saw 1 new LAN neighbor)").size(),
      1u)
      << out;
  // The header once, then rows only; below the change, the neighbour it saw.
  EXPECT_EQ(matching(out, "CURSOR +TIME +KIND +SCOPE +SUMMARY").size(), 1u) << out;
  auto shown = ctl({"events"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(matching(shown.out, "    \\+ " + RE2::QuoteMeta(neighbour + "  " + mac +
                                                            "  (private address)  " + ifA))
                .size(),
            1u)
      << shown.out;

  // The same event as JSON carries the neighbour it counts, with its vendor
  // beside its hardware address (added by tessivarctl, not sent by the daemon).
  auto history = ctl({"events", "--json"});
  ASSERT_EQ(history.status, 0) << history.err;
  auto page = protocol::parseJSON(history.out);
  ASSERT_TRUE(page.ok()) << history.out;
  std::vector<JSON> deltas;
  int64_t baselineNeighbours = -1;
  for (const auto& e : (*page)["events"]) {
    if (e.value("kind", "") == "lan.delta") deltas.push_back(e);
    if (e.value("kind", "") == "lan.baseline") {
      baselineNeighbours = e["payload"].value("neighbors", int64_t{-1});
    }
  }
  ASSERT_EQ(deltas.size(), 1u) << history.out;
  // With --json, times stay the daemon's RFC 3339 text.
  EXPECT_TRUE(RE2::FullMatch(deltas[0].value("createdAt", ""),
                             R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)"))
      << history.out;
  const JSON& delta = deltas[0];
  EXPECT_EQ(delta.value("summary", ""), "Companion saw 1 new LAN neighbor");
  EXPECT_FALSE(delta.contains("peerID"));
  EXPECT_EQ(delta["payload"]["added"],
            JSON::parse(R"([{"ip":")" + neighbour + R"(","hardwareAddr":")" + mac +
                        R"j(","vendor":"(private address)","interface":")j" + ifA +
                        R"(","family":"ipv4","source":"arp","state":"permanent"}])"))
      << history.out;
  EXPECT_FALSE(delta["payload"].contains("removed"));
  EXPECT_EQ(delta["payload"].value("current", int64_t{-1}), baselineNeighbours + 1);

  auto lanOut = ctl({"lan", "--json"});
  ASSERT_EQ(lanOut.status, 0) << lanOut.err;
  auto snapshot = protocol::parseJSON(lanOut.out);
  ASSERT_TRUE(snapshot.ok()) << lanOut.out;
  const JSON* entry = nullptr;
  for (const auto& n : (*snapshot)["neighbors"]) {
    if (n.value("ip", "") == neighbour) entry = &n;
  }
  ASSERT_NE(entry, nullptr) << lanOut.out;
  EXPECT_EQ(entry->value("hardwareAddr", ""), mac);
  EXPECT_EQ(entry->value("interface", ""), ifA);
  EXPECT_EQ(entry->value("state", ""), "permanent");
}

// ---- vendor names ----

TEST(DaemonLanVendors, NeighboursNamedFromTheRegistries) {
  SKIP_UNLESS_ROOT();
  Netns a("dva"), b("dvb");
  const std::string ifA = uniqueName("va"), addrA = "10.79.13.1";
  linkNamespaces(a, ifA, addrA + "/24", b, uniqueName("vb"), "10.79.13.2/24");
  // Registries of our own: one block of each size, one private prefix.
  TempDir registries;
  const std::string header = "Registry,Assignment,Organization Name,Organization Address\n";
  writeFile(registries / "oui.csv", header +
                                        "MA-L,001EFC,\"Fixture \"\"Scales\"\" Ltd\",\"1 Road,\n"
                                        "Town\"\nMA-L,70B3D5,IEEE Registration Authority,x\n");
  writeFile(registries / "mam.csv", header + "MA-M,70B3D58,Fixture Medium,x\n");
  writeFile(registries / "oui36.csv", header + "MA-S,70B3D5F2F,Fixture Small,x\n");
  writeFile(registries / "iab.csv", header);
  struct Neighbour {
    std::string ip, mac, vendor;
  };
  const std::vector<Neighbour> neighbours = {
      {"10.79.13.50", "00:1e:fc:00:00:50", "Fixture \"Scales\" Ltd"},
      {"10.79.13.51", "70:b3:d5:f2:f0:51", "Fixture Small"},
      {"10.79.13.52", "70:b3:d5:80:00:52", "Fixture Medium"},
      {"10.79.13.53", "02:00:00:00:00:53", "(private address)"},
      {"10.79.13.54", "00:00:5e:00:53:01", ""},
  };
  for (const auto& n : neighbours) {
    ASSERT_EQ(a.exec({"ip", "neigh", "add", n.ip, "lladdr", n.mac, "dev", ifA, "nud", "permanent"})
                  .status,
              0);
  }
  TempDir dir;
  Daemon d(DaemonOptions{.addr = addrA, .env = noSystemBus(dir), .netns = a.name()});
  ASSERT_TRUE(d.ready()) << d.err();
  Ctl ctl(a, {{"TESSIVAR_IEEE_DATA", registries.path().string()}});
  ASSERT_EQ(ctl.pair(d).status, 0);

  auto lan = ctl({"lan"});
  ASSERT_EQ(lan.status, 0) << lan.err;
  EXPECT_EQ(lan.err, "");
  EXPECT_EQ(matching(lan.out, "IP +HARDWARE +VENDOR +INTERFACE +STATE +SOURCE").size(), 1u)
      << lan.out;
  for (const auto& n : neighbours) {
    std::string vendor = n.vendor.empty() ? "" : RE2::QuoteMeta(n.vendor) + " +";
    EXPECT_EQ(matching(lan.out, RE2::QuoteMeta(n.ip) + " +" + RE2::QuoteMeta(n.mac) + " +" +
                                    vendor + RE2::QuoteMeta(ifA) + " +permanent +arp")
                  .size(),
              1u)
        << n.ip << "\n"
        << lan.out;
  }
  // A veth's own address is made up locally.
  EXPECT_EQ(
      matching(lan.out, RE2::QuoteMeta(ifA) + R"( +\d+ +1500 +\S+ +\(private address\) .*)").size(),
      1u)
      << lan.out;

  auto json = ctl({"lan", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto snapshot = protocol::parseJSON(json.out);
  ASSERT_TRUE(snapshot.ok()) << json.out;
  for (const auto& n : neighbours) {
    const JSON* entry = nullptr;
    for (const auto& e : (*snapshot)["neighbors"]) {
      if (e.value("ip", "") == n.ip) entry = &e;
    }
    ASSERT_NE(entry, nullptr) << n.ip << json.out;
    EXPECT_EQ(entry->value("vendor", "?"), n.vendor) << n.ip;
    // Right after the hardware address.
    auto it = entry->find("hardwareAddr");
    ASSERT_NE(it, entry->end());
    EXPECT_EQ((++it).key(), "vendor") << entry->dump();
  }

  // Without registries: the columns stay empty but for what the address says
  // of itself, and standard error says once what provides them.
  TempDir none;
  auto bare = ctl.withEnv({{"TESSIVAR_IEEE_DATA", none.path().string()}}, {"lan"});
  ASSERT_EQ(bare.status, 0) << bare.err;
  const std::string p = none.path().string();
  EXPECT_EQ(bare.err, "tessivarctl: no vendor names from " + p + "/oui.csv, " + p + "/mam.csv, " +
                          p + "/oui36.csv, " + p +
                          "/iab.csv: not found (the ieee-data package provides them)\n");
  EXPECT_EQ(matching(bare.out, R"(10\.79\.13\.50 +00:1e:fc:00:00:50 +)" + RE2::QuoteMeta(ifA) +
                                   " +permanent +arp")
                .size(),
            1u)
      << bare.out;
  EXPECT_EQ(
      matching(bare.out, R"(10\.79\.13\.53 +02:00:00:00:00:53 +\(private address\) +.*)").size(),
      1u)
      << bare.out;

  auto plain = ctl({"lan", "--no-vendor"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(matching(plain.out, "IP +HARDWARE +INTERFACE +STATE +SOURCE").size(), 1u) << plain.out;
  EXPECT_EQ(plain.out.find("Fixture"), std::string::npos) << plain.out;
}

// ---- scan history ----

TEST(DaemonScanHistory, DiffAcrossTwoScansOfAChangingHost) {
  SKIP_UNLESS_ROOT();
  Netns s("dhs"), t("dht");
  const std::string addrS = "10.79.12.1", target = "10.79.12.2";
  linkNamespaces(s, uniqueName("hs"), addrS + "/24", t, uniqueName("ht"), target + "/24");
  TempDir dir;
  auto serveTLS = [&](const std::string& name) {
    CertOptions o;
    o.commonName = name;
    o.dnsNames = {name};
    auto cert = makeTestCert(o);
    writeFile(dir / (name + ".pem"), cert.certPEM());
    writeFile(dir / (name + ".key"), cert.keyPEM());
    auto server =
        t.spawn({"openssl", "s_server", "-quiet", "-www", "-4", "-accept", target + ":443", "-cert",
                 (dir / (name + ".pem")).string(), "-key", (dir / (name + ".key")).string()});
    EXPECT_TRUE(waitForPortInNetns(s.name(), target, 443)) << server->err();
    return server;
  };
  auto ftp = std::make_unique<TCPService>(listenTCPInNetns(t.name(), target, 21),
                                          greetThenWait("220 first ftp\r\n"));
  auto ssh = std::make_unique<TCPService>(listenTCPInNetns(t.name(), target, 22),
                                          greetThenWait("SSH-2.0-one\r\n"));
  auto tls = serveTLS("first.test");

  Daemon d(DaemonOptions{.addr = addrS, .env = noSystemBus(dir), .netns = s.name()});
  ASSERT_TRUE(d.ready()) << d.err();
  Ctl ctl(s);
  ASSERT_EQ(ctl.pair(d).status, 0);
  const std::string ports = "21,22,443,8080";
  const std::string xml1 = (dir / "first.xml").string(), xml2 = (dir / "second.xml").string();

  auto first = ctl({"scan", target, ports, "--diff", "--xml", xml1});
  ASSERT_EQ(first.status, 0) << first.err;
  auto lines = splitLines(first.out);
  ASSERT_EQ(lines.size(), 6u) << first.out;
  EXPECT_EQ(lines[0], "first scan of " + target + ": every open port counts as opened");
  EXPECT_TRUE(RE2::FullMatch(lines[2], "21 +opened +220 first ftp")) << first.out;
  EXPECT_TRUE(RE2::FullMatch(lines[3], "22 +opened +SSH-2.0-one")) << first.out;
  EXPECT_TRUE(RE2::FullMatch(lines[4],
                             "443 +opened +CN=first\\.test, issuer first\\.test, "
                             "DNS:first\\.test, .* to .*, self-signed"))
      << first.out;
  EXPECT_EQ(lines[5], "3 opened, 0 closed, 0 changed");

  // Kept privately in the state folder.
  const fs::path saved = ctl.stateDir() / "scans" / (target + ".json");
  EXPECT_EQ(fileMode(ctl.stateDir()), 0700);
  EXPECT_EQ(fileMode(ctl.stateDir() / "scans"), 0700);
  EXPECT_EQ(fileMode(saved), 0600);
  auto kept = protocol::parseJSON(readFile(saved));
  ASSERT_TRUE(kept.ok()) << readFile(saved);
  EXPECT_EQ((*kept)["ports"], JSON::parse("[21,22,443,8080]"));
  EXPECT_EQ((*kept)["result"]["open"].size(), 3u);

  // The host changes: ssh goes, ftp greets differently, a web port opens and
  // the TLS port presents another certificate.
  ssh.reset();
  ftp.reset();
  ftp = std::make_unique<TCPService>(listenTCPInNetns(t.name(), target, 21),
                                     greetThenWait("220 second ftp\r\n"));
  TCPService web(listenTCPInNetns(t.name(), target, 8080), greetThenWait("hello web\r\n"));
  tls.reset();
  tls = serveTLS("second.test");

  auto second = ctl({"scan", target, ports, "--diff", "--xml", xml2});
  ASSERT_EQ(second.status, 0) << second.err;
  lines = splitLines(second.out);
  ASSERT_EQ(lines.size(), 7u) << second.out;
  EXPECT_TRUE(RE2::FullMatch(lines[0], "changes on " + RE2::QuoteMeta(target) + " since \\S+"))
      << second.out;
  EXPECT_EQ(lines[1].rfind("PORT", 0), 0u) << second.out;
  EXPECT_TRUE(RE2::FullMatch(lines[2], "8080 +opened +hello web")) << second.out;
  EXPECT_TRUE(RE2::FullMatch(lines[3], "22 +closed +SSH-2.0-one")) << second.out;
  EXPECT_TRUE(RE2::FullMatch(lines[4], "21 +banner +220 second ftp +220 first ftp")) << second.out;
  EXPECT_TRUE(
      RE2::FullMatch(lines[5], "443 +certificate +CN=second\\.test, .* +CN=first\\.test, .*"))
      << second.out;
  EXPECT_EQ(lines[6], "1 opened, 1 closed, 2 changed");

  // Both documents valid against the scanners' DTD (with tessivarctl as a
  // scanner), and ndiff sees what changed.
  std::string dtd = readFile("/usr/share/nmap/nmap.dtd");
  auto at = dtd.find("scanner\t\t(nmap)");
  ASSERT_NE(at, std::string::npos);
  dtd.replace(at, 15, "scanner\t\t(nmap|tessivarctl)");
  writeFile(dir / "nmap.dtd", dtd);
  for (const auto& x : {xml1, xml2}) {
    auto valid = run({"xmllint", "--noout", "--dtdvalid", (dir / "nmap.dtd").string(), x});
    EXPECT_EQ(valid.status, 0) << valid.err << readFile(x);
  }
  auto nd = run({"ndiff", xml1, xml2});
  EXPECT_EQ(nd.status, 1) << nd.out << nd.err;
  EXPECT_EQ(matching(nd.out, R"(-22/tcp +open +ssh +SSH-2\.0-one)").size(), 1u) << nd.out;
  EXPECT_EQ(matching(nd.out, R"(\+8080/tcp +open +http-proxy +hello web)").size(), 1u) << nd.out;
  EXPECT_EQ(matching(nd.out, R"(\+21/tcp +open +ftp +220 second ftp)").size(), 1u) << nd.out;
  EXPECT_EQ(matching(nd.out, R"(-443/tcp +open +ssl/https +TLS 1\.3 \(CN=first\.test; .*)").size(),
            1u)
      << nd.out;
  EXPECT_EQ(
      matching(nd.out, R"(\+443/tcp +open +ssl/https +TLS 1\.3 \(CN=second\.test; .*)").size(), 1u)
      << nd.out;

  // Nothing changed since: no changes, as JSON too.
  auto third = ctl({"scan", target, ports, "--diff", "--json"});
  ASSERT_EQ(third.status, 0) << third.err;
  auto diff = protocol::parseJSON(third.out);
  ASSERT_TRUE(diff.ok()) << third.out;
  EXPECT_EQ(diff->value("target", ""), target);
  EXPECT_TRUE(diff->contains("since"));
  EXPECT_EQ((*diff)["changes"], JSON::array()) << third.out;
}

}  // namespace
}  // namespace tessivar::test
