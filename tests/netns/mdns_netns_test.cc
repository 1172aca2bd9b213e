// DNS-SD between namespaces: each namespace runs its own system D-Bus and
// Avahi daemon (a tmpfs on /run inside `ip netns exec`, so nothing shows on
// the host); the advertiser runs in namespace A against A's Avahi, and
// clients in namespace B look for it: avahi-browse, python3-zeroconf (which
// reads the raw TXT bytes), and our own discovery through B's Avahi.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "tests/support/netns.h"
#include "tests/support/support.h"

namespace tessivar::test {
namespace {

const std::string kFingerprint = "00112233445566778899aabbccddeeff";

std::string helper() {
  return std::string(TESSIVAR_HELPER_DIR) + "/mdns_peer";
}

std::vector<std::string> splitOn(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  return out;
}

std::vector<std::string> lines(const std::string& s) {
  return splitOn(s, '\n');
}

bool waitForEither(const Process& p, const std::string& text, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (p.out().find(text) != std::string::npos || p.err().find(text) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Stops a child by pid with SIGTERM and waits for it (SIGKILL after 10 s).
void stopChild(std::unique_ptr<Process>& p) {
  if (!p) return;
  p->signal(SIGTERM);
  if (!p->wait(10s)) p->signal(SIGKILL);
  p->wait(5s);
  p.reset();
}

// A private system bus and an Avahi daemon inside one namespace, with its
// own host name. Stops Avahi first, then the bus, also when a test fails.
class NamespaceAvahi {
 public:
  NamespaceAvahi(const Netns& ns, const std::string& hostName) : ns_(ns), hostName_(hostName) {}
  ~NamespaceAvahi() {
    stopChild(avahi_);
    stopChild(dbus_);
  }
  NamespaceAvahi(const NamespaceAvahi&) = delete;
  NamespaceAvahi& operator=(const NamespaceAvahi&) = delete;

  // Starts the bus and, once it listens, Avahi; ready() waits for Avahi.
  // Empty on success, else what went wrong.
  std::string start() {
    std::string d = dir_.path().string();
    writeFile(dir_ / "dbus.conf",
              "<busconfig><type>system</type><listen>unix:path=" + d +
                  "/system_bus_socket</listen><auth>EXTERNAL</auth>"
                  "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                  "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                  "<allow receive_sender=\"*\"/></policy></busconfig>\n",
              0644);
    writeFile(dir_ / "avahi.conf",
              "[server]\nhost-name=" + hostName_ +
                  "\nuse-ipv4=yes\nuse-ipv6=yes\n[wide-area]\nenable-wide-area=no\n"
                  "[publish]\npublish-hinfo=no\npublish-workstation=no\n",
              0644);
    dbus_ = ns_.spawn({"dbus-daemon", "--config-file=" + d + "/dbus.conf", "--nofork",
                       "--nopidfile", "--print-address"});
    // The bus prints its address once it listens.
    if (!dbus_->waitForOut("unix:", 10s)) return "dbus-daemon did not start: " + dbus_->err();
    avahi_ = ns_.spawn({"/bin/sh", "-c",
                        "mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && exec "
                        "avahi-daemon -f " +
                            d +
                            "/avahi.conf --no-drop-root --no-chroot --no-rlimits "
                            "--no-proc-title"},
                       env());
    return {};
  }

  std::string ready() {
    if (!waitForEither(*avahi_, "Server startup complete", 20s)) {
      return "avahi-daemon did not start: " + avahi_->err() + avahi_->out();
    }
    return {};
  }

  std::string busAddress() const { return "unix:path=" + (dir_ / "system_bus_socket").string(); }
  std::map<std::string, std::string> env() const {
    return {{"DBUS_SYSTEM_BUS_ADDRESS", busAddress()}};
  }
  const std::string& hostName() const { return hostName_; }

 private:
  const Netns& ns_;
  std::string hostName_;
  TempDir dir_;
  std::unique_ptr<Process> dbus_, avahi_;
};

// A started advertiser (the helper inside a namespace).
struct Advertiser {
  std::unique_ptr<Process> proc;
  std::string instance, host, address;  // as printed by the helper
};

struct Instance {
  std::string name, host, address;
  int port = 0;
  std::vector<std::string> txt;
};

// Two namespaces on one veth, each with its own bus and Avahi.
class MdnsNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    a_ = std::make_unique<Netns>("mda");
    b_ = std::make_unique<Netns>("mdb");
    linkNamespaces(*a_, uniqueName("ma"), addrA_ + "/24", *b_, uniqueName("mb"), addrB_ + "/24");
    avahiA_ = std::make_unique<NamespaceAvahi>(*a_, uniqueName("tvhosta"));
    avahiB_ = std::make_unique<NamespaceAvahi>(*b_, uniqueName("tvhostb"));
    // Both Avahis probe their host names at the same time.
    ASSERT_EQ(avahiA_->start(), "");
    ASSERT_EQ(avahiB_->start(), "");
    ASSERT_EQ(avahiA_->ready(), "");
    ASSERT_EQ(avahiB_->ready(), "");
  }

  void TearDown() override {
    // The helper withdraws at the first signal and exits at the next.
    for (auto& adv : advertisers_) {
      if (adv->running()) {
        adv->signal(SIGTERM);
        adv->waitForOut("withdrawn\n", 10s);
      }
      stopChild(adv);
    }
    avahiB_.reset();
    avahiA_.reset();
    b_.reset();
    a_.reset();
  }

  // Starts the helper in `ns` against `avahi` and waits for its verdict.
  // `stopBy`: "cancel" ends the run token at SIGTERM, "destroy" drops the advertiser.
  Process* advertise(const Netns& ns, const NamespaceAvahi& avahi, const std::string& label,
                     const std::string& addr, bool pairing = true,
                     const std::string& stopBy = "cancel") {
    advertisers_.push_back(ns.spawn({helper(), "advertise", std::to_string(port_), label, addr,
                                     pairing ? "available" : "disabled", kFingerprint, stopBy},
                                    avahi.env()));
    Process* p = advertisers_.back().get();
    auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end && p->out().find('\n') == std::string::npos &&
           p->running()) {
      std::this_thread::sleep_for(20ms);
    }
    return p;
  }

  // Our discovery, run inside `ns` against its Avahi.
  std::vector<Instance> discover(const Netns& ns, const NamespaceAvahi& avahi) {
    auto r = run(ns.wrap({helper(), "discover", "8000"}), avahi.env());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<Instance> out;
    for (const auto& l : lines(r.out)) {
      auto f = splitOn(l, '\t');
      if (f.size() < 4) continue;
      Instance in{f[0], f[1], f[2], std::stoi(f[3]), {}};
      in.txt.assign(f.begin() + 4, f.end());
      out.push_back(in);
    }
    return out;
  }

  // avahi-browse's resolved IPv4 line for `instance` in B, split on ';'
  // (empty when not seen).
  std::vector<std::string> browseInB(const std::string& instance) {
    auto r = run(b_->wrap({"avahi-browse", "-rtp", "_tessivar._tcp"}), avahiB_->env());
    for (const auto& l : lines(r.out)) {
      auto f = splitOn(l, ';');
      if (f.size() >= 10 && f[0] == "=" && f[2] == "IPv4" && f[3] == instance) return f;
    }
    return {};
  }

  std::string addrA_ = "10.78.0.1", addrB_ = "10.78.0.2";
  int port_ = 50051;
  std::unique_ptr<Netns> a_, b_;
  std::unique_ptr<NamespaceAvahi> avahiA_, avahiB_;
  std::vector<std::unique_ptr<Process>> advertisers_;
};

// python3-zeroconf in B: browse, resolve, and print name, server, address,
// port and the TXT strings parsed from the raw record bytes.
const char* kZeroconfScript = R"PY(
import sys, threading
from zeroconf import Zeroconf, ServiceBrowser
want = sys.argv[1] + "._tessivar._tcp.local."
seen = threading.Event()
class Listener:
    def add_service(self, zc, t, name):
        if name == want: seen.set()
    def update_service(self, zc, t, name):
        if name == want: seen.set()
    def remove_service(self, zc, t, name): pass
zc = Zeroconf()
try:
    ServiceBrowser(zc, "_tessivar._tcp.local.", Listener())
    if not seen.wait(20):
        sys.exit("not seen")
    info = zc.get_service_info("_tessivar._tcp.local.", want, 5000)
    if info is None:
        sys.exit("not resolved")
    print("name\t" + info.name)
    print("server\t" + info.server)
    for a in info.parsed_addresses():
        print("address\t" + a)
    print("port\t%d" % info.port)
    raw, i = info.text, 0
    while i < len(raw):
        n = raw[i]
        print("txt\t" + raw[i + 1:i + 1 + n].decode())
        i += 1 + n
finally:
    zc.close()
)PY";

TEST_F(MdnsNetns, PeersSeeTheInstanceAndItGoesAtStop) {
  std::string label = uniqueName("tvlab");
  std::string instance = "tessivard-" + label;
  std::vector<std::string> wantTxt = {"proto=tessivar-rpc", "pairing=available", "version=0.3",
                                      "fingerprint=" + kFingerprint};
  Process* adv = advertise(*a_, *avahiA_, label, addrA_);
  ASSERT_EQ(adv->out(), "advertising " + instance + " " + label + ".local a-record\n")
      << adv->err();

  // avahi-browse through B's Avahi.
  std::vector<std::string> f;
  for (auto end = std::chrono::steady_clock::now() + 20s;
       f.empty() && std::chrono::steady_clock::now() < end;) {
    f = browseInB(instance);
  }
  ASSERT_FALSE(f.empty()) << "avahi-browse in B never resolved " << instance;
  EXPECT_EQ(f[4], "_tessivar._tcp");
  EXPECT_EQ(f[5], "local");
  EXPECT_EQ(f[6], label + ".local");
  EXPECT_EQ(f[7], addrA_);
  EXPECT_EQ(f[8], std::to_string(port_));
  // avahi-browse prints Avahi's string list as stored, last record first;
  // the wire order is checked through zeroconf's raw bytes below.
  EXPECT_EQ(f[9], "\"fingerprint=" + kFingerprint +
                      "\" \"version=0.3\" \"pairing=available\" \"proto=tessivar-rpc\"");

  // Our own discovery through B's Avahi.
  auto found = discover(*b_, *avahiB_);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, instance);
  EXPECT_EQ(found[0].host, label + ".local");
  EXPECT_EQ(found[0].address, addrA_);
  EXPECT_EQ(found[0].port, port_);
  EXPECT_EQ(found[0].txt, wantTxt);

  // An independent mDNS implementation, reading the TXT record's bytes.
  auto z = run(b_->wrap({"/usr/bin/python3", "-c", kZeroconfScript, instance}));
  ASSERT_EQ(z.status, 0) << z.err;
  EXPECT_EQ(z.out, "name\t" + instance + "._tessivar._tcp.local.\nserver\t" + label +
                       ".local.\naddress\t" + addrA_ + "\nport\t" + std::to_string(port_) +
                       "\ntxt\tproto=tessivar-rpc\ntxt\tpairing=available\ntxt\tversion=0.3\n"
                       "txt\tfingerprint=" +
                       kFingerprint + "\n");

  // The end of the run token withdraws the records: B's Avahi drops them on
  // the goodbye, long before their lifetimes would run out.
  // The helper stays on the bus after withdrawing, so the goodbye comes
  // from the advertiser and not from Avahi dropping a departed client.
  adv->signal(SIGTERM);
  ASSERT_TRUE(adv->waitForOut("withdrawn\n", 15s)) << adv->out() << adv->err();
  ASSERT_TRUE(adv->running());
  bool gone = false;
  for (auto end = std::chrono::steady_clock::now() + 10s;
       !gone && std::chrono::steady_clock::now() < end;) {
    gone = browseInB(instance).empty();
  }
  EXPECT_TRUE(gone) << "B still sees " << instance << " after the advertiser stopped";
  EXPECT_TRUE(discover(*b_, *avahiB_).empty());
  EXPECT_TRUE(adv->running());
  adv->signal(SIGTERM);
  EXPECT_EQ(adv->wait(10s), 0);
}

TEST_F(MdnsNetns, LabelThatIsAvahisOwnNameNeedsNoAddressRecord) {
  // Avahi answers for its own host name with every address it has; the
  // instance points there and no second A record is published.
  std::string label = avahiA_->hostName();
  Process* adv = advertise(*a_, *avahiA_, label, addrA_, /*pairing=*/false, "destroy");
  ASSERT_EQ(adv->out(), "advertising tessivard-" + label + " " + label + ".local own-host\n")
      << adv->err();
  auto found = discover(*b_, *avahiB_);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].host, label + ".local");
  EXPECT_EQ(found[0].address, addrA_);
  ASSERT_EQ(found[0].txt.size(), 4u);
  EXPECT_EQ(found[0].txt[1], "pairing=disabled");

  // Destroying the advertiser withdraws the records too (the helper stays
  // on the bus meanwhile).
  adv->signal(SIGTERM);
  ASSERT_TRUE(adv->waitForOut("withdrawn\n", 15s)) << adv->out() << adv->err();
  bool gone = false;
  for (auto end = std::chrono::steady_clock::now() + 10s;
       !gone && std::chrono::steady_clock::now() < end;) {
    gone = discover(*b_, *avahiB_).empty();
  }
  EXPECT_TRUE(gone) << "B still finds the instance after the advertiser was destroyed";
  EXPECT_TRUE(adv->running());
  adv->signal(SIGTERM);
  EXPECT_EQ(adv->wait(10s), 0) << adv->err();
}

TEST_F(MdnsNetns, NameCollisionTakesAvahisAlternativeNames) {
  // Two hosts advertising with the same label: the second finds both the
  // instance name and the host name taken and registers under Avahi's
  // alternatives, each pointing at its own address.
  std::string label = uniqueName("tvsame");
  Process* first = advertise(*a_, *avahiA_, label, addrA_);
  ASSERT_EQ(first->out(), "advertising tessivard-" + label + " " + label + ".local a-record\n")
      << first->err();
  Process* second = advertise(*b_, *avahiB_, label, addrB_);
  std::string secondInstance = "tessivard-" + label + " #2";
  ASSERT_EQ(second->out(), "advertising " + secondInstance + " " + label + "-2.local a-record\n")
      << second->err();
  EXPECT_NE(second->err().find("bonjour name collision"), std::string::npos) << second->err();
  EXPECT_NE(second->err().find("bonjour host name collision"), std::string::npos) << second->err();

  auto found = discover(*a_, *avahiA_);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "tessivard-" + label);
  EXPECT_EQ(found[0].host, label + ".local");
  EXPECT_EQ(found[0].address, addrA_);
  EXPECT_EQ(found[1].name, secondInstance);
  EXPECT_EQ(found[1].host, label + "-2.local");
  EXPECT_EQ(found[1].address, addrB_);
}

}  // namespace
}  // namespace tessivar::test
