// The LAN snapshot and watcher against real kernel tables, inside network
// namespaces that the tests create: a veth pair, static neighbours added with
// `ip neigh`, and neighbours resolved by sending a datagram across the pair.
// The code under test runs on a thread that joined the namespace (setns), so
// its rtnetlink sockets see that namespace's tables.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/lan/lan.h"
#include "daemon/lan/watch.h"
#include "protocol/wire_json.h"
#include "tests/support/netns.h"

namespace tessivar {
namespace {

using namespace std::chrono_literals;
using test::inNamespace;
using test::Netns;

void must(const test::RunResult& r, const std::string& what) {
  if (r.status != 0) throw std::runtime_error(what + ": " + r.err);
}

std::string sysValue(const Netns& ns, const std::string& ifname, const std::string& file) {
  auto r = ns.exec({"cat", "/sys/class/net/" + ifname + "/" + file});
  must(r, "read " + file);
  std::string v = r.out;
  while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
  return v;
}

// One UDP datagram to `ip` port 9, which makes the kernel resolve the neighbour.
bool sendDatagram(const std::string& ip) {
  bool v6 = ip.find(':') != std::string::npos;
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_storage ss{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(9);
    inet_pton(AF_INET6, ip.c_str(), &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(9);
    inet_pton(AF_INET, ip.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  bool ok = ::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&ss), len) == 1;
  ::close(fd);
  return ok;
}

const LANNeighbor* findNeighbor(const std::vector<LANNeighbor>& ns, const std::string& ip) {
  for (const auto& n : ns) {
    if (n.ip == ip) return &n;
  }
  return nullptr;
}

const LANInterface* findInterface(const std::vector<LANInterface>& is, const std::string& name) {
  for (const auto& i : is) {
    if (i.name == name) return &i;
  }
  return nullptr;
}

TEST(LanSnapshotNetns, InterfacesAndNeighboursOfANamespace) {
  SKIP_UNLESS_ROOT();
  Netns a("lana"), b("lanb");
  std::string ifA = test::uniqueName("la"), ifB = test::uniqueName("lb"),
              tun = test::uniqueName("lt");
  test::linkNamespaces(a, ifA, "10.77.0.1/24", b, ifB, "10.77.0.2/24");
  must(a.exec({"ip", "addr", "add", "fd77::1/64", "dev", ifA, "nodad"}), "v6 a");
  must(b.exec({"ip", "addr", "add", "fd77::2/64", "dev", ifB, "nodad"}), "v6 b");
  must(a.exec({"ip", "neigh", "add", "10.77.0.50", "lladdr", "02:00:00:00:00:50", "dev", ifA, "nud",
               "permanent"}),
       "neigh v4");
  must(a.exec({"ip", "-6", "neigh", "add", "fd77::50", "lladdr", "02:00:00:00:00:51", "dev", ifA,
               "nud", "permanent"}),
       "neigh v6");
  must(a.exec({"ip", "neigh", "add", "10.77.0.70", "lladdr", "02:00:00:00:00:70", "dev", ifA, "nud",
               "noarp"}),
       "neigh noarp");
  must(a.exec({"ip", "tuntap", "add", "mode", "tun", "name", tun}), "tun");
  const std::string macA = sysValue(a, ifA, "address"), macB = sysValue(b, ifB, "address");

  // Resolve the peer over both families, then wait until both entries carry
  // the peer's hardware address.
  Result<LANSnapshotResult> snap = Error("not taken");
  auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    snap = inNamespace(a, [] {
      sendDatagram("10.77.0.2");
      sendDatagram("fd77::2");
      return lanSnapshot(CancelToken());
    });
    ASSERT_TRUE(snap.ok()) << snap.error().message;
    auto* v4 = findNeighbor(snap->neighbors, "10.77.0.2");
    auto* v6 = findNeighbor(snap->neighbors, "fd77::2");
    auto* veth = findInterface(snap->interfaces, ifA);
    bool running = veth && std::count(veth->flags.begin(), veth->flags.end(), "running") == 1;
    if (v4 && v6 && !v4->hardwareAddr.empty() && !v6->hardwareAddr.empty() && running) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "peer never resolved";
    std::this_thread::sleep_for(20ms);
  }
  const auto& ifs = snap->interfaces;
  const auto& ns = snap->neighbors;

  // Interfaces: every one, sorted by name, loopback and the down tun included.
  std::vector<std::string> names;
  for (const auto& i : ifs) names.push_back(i.name);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).count("lo"), 1u);

  const LANInterface* lo = findInterface(ifs, "lo");
  ASSERT_NE(lo, nullptr);
  EXPECT_EQ(lo->flags, (std::vector<std::string>{"up", "loopback", "running"}));
  EXPECT_EQ(lo->addresses, (std::vector<std::string>{"127.0.0.1/8", "::1/128"}));
  EXPECT_FALSE(lo->toJSON().contains("hardwareAddr"));  // all zeros
  EXPECT_FALSE(lo->toJSON().contains("privateIPv4"));

  const LANInterface* veth = findInterface(ifs, ifA);
  ASSERT_NE(veth, nullptr);
  EXPECT_EQ(veth->index, std::stoll(sysValue(a, ifA, "ifindex")));
  EXPECT_EQ(veth->mtu, 1500);
  EXPECT_EQ(veth->hardwareAddr, macA);
  EXPECT_EQ(veth->flags, (std::vector<std::string>{"up", "broadcast", "multicast", "running"}));
  EXPECT_EQ(veth->privateIPv4, (std::vector<std::string>{"10.77.0.1"}));
  ASSERT_GE(veth->addresses.size(), 2u);
  EXPECT_EQ(veth->addresses[0], "10.77.0.1/24");
  EXPECT_EQ(veth->addresses[1], "fd77::1/64");
  EXPECT_TRUE(std::is_sorted(veth->addresses.begin(), veth->addresses.end()));

  const LANInterface* tunIf = findInterface(ifs, tun);
  ASSERT_NE(tunIf, nullptr);
  auto tunJSON = tunIf->toJSON();
  EXPECT_FALSE(tunJSON.contains("hardwareAddr")) << tunJSON.dump();
  EXPECT_FALSE(tunJSON.contains("addresses")) << tunJSON.dump();
  EXPECT_EQ(tunIf->flags, (std::vector<std::string>{"point-to-point", "multicast"}));

  // Neighbours: static ones exactly, resolved ones with the peer's address.
  auto* s4 = findNeighbor(ns, "10.77.0.50");
  ASSERT_NE(s4, nullptr);
  EXPECT_EQ(*s4, (LANNeighbor{"10.77.0.50", "02:00:00:00:00:50", ifA, "ipv4", "arp", "permanent"}));
  auto* s6 = findNeighbor(ns, "fd77::50");
  ASSERT_NE(s6, nullptr);
  EXPECT_EQ(*s6, (LANNeighbor{"fd77::50", "02:00:00:00:00:51", ifA, "ipv6", "ndp", "permanent"}));
  // A "noarp" entry is the kernel's bookkeeping, not a host seen: left out.
  EXPECT_EQ(findNeighbor(ns, "10.77.0.70"), nullptr);

  const std::set<std::string> live = {"reachable", "stale", "delay", "probe"};
  for (const char* ip : {"10.77.0.2", "fd77::2"}) {
    auto* peer = findNeighbor(ns, ip);
    ASSERT_NE(peer, nullptr) << ip;
    EXPECT_EQ(peer->hardwareAddr, macB) << ip;
    EXPECT_EQ(peer->interface, ifA) << ip;
    EXPECT_EQ(live.count(peer->state), 1u) << ip << " " << peer->state;
  }
  EXPECT_EQ(findNeighbor(ns, "10.77.0.2")->source, "arp");
  EXPECT_EQ(findNeighbor(ns, "fd77::2")->source, "ndp");

  std::vector<LANNeighbor> sorted = ns;
  sortLANNeighbors(sorted);
  EXPECT_EQ(sorted, ns);

  // Everything the system's own tool lists by default (address, device,
  // link-layer address; "noarp" entries are hidden there as here) is in a
  // snapshot taken right after it. (Entries may appear meanwhile, router
  // solicitations for one, but these ones do not go.)
  auto ipOut = a.exec({"ip", "-j", "neigh", "show"});
  must(ipOut, "ip neigh");
  auto after = inNamespace(a, [] { return lanSnapshot(CancelToken()); });
  ASSERT_TRUE(after.ok());
  auto listed = protocol::parseJSON(ipOut.out);
  ASSERT_TRUE(listed.ok()) << ipOut.out;
  ASSERT_FALSE(listed->empty());
  for (const auto& e : *listed) {
    std::string dst = e.value("dst", ""), dev = e.value("dev", ""), ll = e.value("lladdr", "");
    if (ll == "00:00:00:00:00:00") ll.clear();
    bool found =
        std::any_of(after->neighbors.begin(), after->neighbors.end(), [&](const LANNeighbor& n) {
          return n.ip == dst && n.interface == dev && n.hardwareAddr == ll;
        });
    EXPECT_TRUE(found) << e.dump();
  }

  EXPECT_TRUE(inNamespace(a, [] { return arpAvailable(); }));
  EXPECT_TRUE(inNamespace(a, [] { return ndpAvailable(); }));
}

struct Recorded {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, protocol::JSON>> events;  // kind, payload
  std::vector<std::string> summaries;

  bool waitForKind(const std::string& kind, std::chrono::seconds timeout) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, timeout, [&] {
      return std::any_of(events.begin(), events.end(), [&](auto& e) { return e.first == kind; });
    });
  }
};

TEST(LanWatcherNetns, ANeighbourThatAppearsGivesOneDelta) {
  SKIP_UNLESS_ROOT();
  Netns a("lanw"), b("lanx");
  // No IPv6 and no traffic: the tables change only when the test changes them.
  for (const Netns* n : {&a, &b}) {
    must(n->exec({"sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1",
                  "net.ipv6.conf.default.disable_ipv6=1"}),
         "sysctl");
  }
  std::string ifA = test::uniqueName("wa"), ifB = test::uniqueName("wb");
  test::linkNamespaces(a, ifA, "10.78.0.1/24", b, ifB, "10.78.0.2/24");
  must(a.exec({"ip", "neigh", "add", "10.78.0.50", "lladdr", "02:00:00:00:00:50", "dev", ifA, "nud",
               "permanent"}),
       "neigh");

  Recorded rec;
  std::atomic<int> ticks{0};
  LANSnapshotFn snapshotInA = [&](const CancelToken& t) {
    auto r = inNamespace(a, [&] { return lanSnapshot(t); });
    ++ticks;
    return r;
  };
  LANRecordFn record = [&](const std::string& kind, const std::string&, const std::string& summary,
                           const protocol::JSON& payload) {
    std::lock_guard lk(rec.mu);
    rec.events.emplace_back(kind, payload);
    rec.summaries.push_back(summary);
    rec.cv.notify_all();
  };

  CancelSource run;
  auto w = startLANWatcher(run.token(), 50ms, snapshotInA, record);
  ASSERT_TRUE(rec.waitForKind("lan.baseline", 10s));
  must(a.exec({"ip", "neigh", "add", "10.78.0.51", "lladdr", "02:00:00:00:00:51", "dev", ifA, "nud",
               "permanent"}),
       "neigh 2");
  ASSERT_TRUE(rec.waitForKind("lan.delta", 10s));
  // Let a few more ticks pass over the unchanged table.
  int seen = ticks.load();
  auto until = std::chrono::steady_clock::now() + 10s;
  while (ticks.load() < seen + 3 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(ticks.load(), seen + 3);
  run.cancel();
  w.join();

  std::lock_guard lk(rec.mu);
  ASSERT_EQ(rec.events.size(), 2u);
  EXPECT_EQ(rec.events[0].first, "lan.baseline");
  EXPECT_EQ(rec.events[0].second["neighbors"], 1);
  EXPECT_EQ(rec.events[1].first, "lan.delta");
  EXPECT_EQ(rec.summaries[1], "Companion saw 1 new LAN neighbor");
  const auto& payload = rec.events[1].second;
  auto rendered = protocol::renderJSON(payload);
  ASSERT_TRUE(rendered.ok());
  EXPECT_EQ(*rendered,
            R"({"added":[{"ip":"10.78.0.51","hardwareAddr":"02:00:00:00:00:51",)"
            R"("interface":")" +
                ifA + R"(","family":"ipv4","source":"arp","state":"permanent"}],"current":2})");
}

}  // namespace
}  // namespace tessivar
