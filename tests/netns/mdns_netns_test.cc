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

#include "tests/support/build_paths.h"
#include "tests/support/namespace_avahi.h"
#include "tests/support/netns.h"
#include "tests/support/support.h"

namespace tessivar::test {
namespace {

const std::string kFingerprint = "00112233445566778899aabbccddeeff";

std::string helper() {
  return tessivar::test::helperBinary("mdns_peer");
}

std::vector<std::string> splitOn(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  return out;
}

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
    lan_ = std::make_unique<AvahiLan>("mda", addrA_, "mdb", addrB_);
    a_ = lan_->a.get();
    b_ = lan_->b.get();
    avahiA_ = lan_->avahiA.get();
    avahiB_ = lan_->avahiB.get();
    ASSERT_EQ(lan_->start(), "");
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
    lan_.reset();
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
    for (const auto& l : splitLines(r.out)) {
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
    for (const auto& l : splitLines(r.out)) {
      auto f = splitOn(l, ';');
      if (f.size() >= 10 && f[0] == "=" && f[2] == "IPv4" && f[3] == instance) return f;
    }
    return {};
  }

  std::string addrA_ = "10.78.0.1", addrB_ = "10.78.0.2";
  int port_ = 50051;
  std::unique_ptr<AvahiLan> lan_;
  Netns *a_ = nullptr, *b_ = nullptr;
  NamespaceAvahi *avahiA_ = nullptr, *avahiB_ = nullptr;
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
  std::vector<std::string> wantTXT = {"proto=tessivar-rpc", "pairing=available", "version=0.3",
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
  EXPECT_EQ(found[0].txt, wantTXT);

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

  // The second host's records may reach A's Avahi after one browse window
  // on a loaded machine: browse again until both are there.
  std::vector<Instance> found;
  for (auto end = std::chrono::steady_clock::now() + 30s;
       found.size() < 2 && std::chrono::steady_clock::now() < end;) {
    found = discover(*a_, *avahiA_);
  }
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
