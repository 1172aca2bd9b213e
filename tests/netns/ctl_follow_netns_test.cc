// A laptop that changes address, and a paired tessivarctl in a second
// namespace as a phone would be: namespace A runs the daemon, B the client,
// each with its own D-Bus and Avahi. The daemon is started on address A1,
// paired from B, stopped; A's address moves to A2 (as a new DHCP lease gives
// it) and the daemon starts again there, as the companion restarts it. B's
// next call finds it over DNS-SD by its key's fingerprint and stores the new
// address; when nothing with that key answers anywhere, B gives up within
// seconds. Both namespaces are the test's own: every DNS-SD query stays
// between their Avahis.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include <re2/re2.h>

#include "protocol/wire_json.h"
#include "tests/support/build_paths.h"
#include "tests/support/namespace_avahi.h"
#include "tests/support/netns.h"
#include "tests/support/support.h"
#include "tests/support/tcp_services.h"

namespace tessivar::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPort = 50051;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class CtlFollowNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    lan_ = std::make_unique<AvahiLan>("cfa", addr1_, "cfb", phoneAddr_);
    ASSERT_EQ(lan_->start(), "");
    // The veth end that holds A's address.
    auto r = lan_->a->sh("ip -o -4 addr show to " + addr1_ + " | awk '{print $2}'");
    ASSERT_EQ(r.status, 0) << r.err;
    ifA_ = splitLines(r.out).at(0);
    label_ = uniqueName("Tvf");
  }

  void TearDown() override {
    stopChild(daemon_);
    // The advertiser withdraws at the first signal and exits at the next.
    if (impostor_ && impostor_->running()) {
      impostor_->signal(SIGTERM);
      impostor_->waitForOut("withdrawn\n", 10s);
    }
    stopChild(impostor_);
    lan_.reset();
  }

  // The daemon in A on `addr`, with its own host name (a UTS namespace of
  // its own) and this test's config folder; true once it listens and
  // advertises.
  bool startDaemon(const std::string& addr) {
    daemon_ = lan_->a->spawn(
        {"unshare", "--uts", "--", "/bin/sh", "-c", "hostname \"$0\" && exec \"$@\"",
         label_ + ".local", daemonBinary(), "-addr", addr, "-port", std::to_string(kPort),
         "-config", (config_ / "config").string(), "-watch-lan=false"},
        lan_->avahiA->env());
    return daemon_->waitForErr(
               "bonjour advertising _tessivar._tcp on TCP port " + std::to_string(kPort) + "\n",
               20s) &&
           waitForPortInNetns(lan_->a->name(), addr, kPort);
  }

  void stopDaemon() {
    daemon_->signal(SIGTERM);
    auto status = daemon_->wait(15s);
    ASSERT_EQ(status, 0) << daemon_->err();
    daemon_.reset();
  }

  // A's address moves from addr1 to `to` on the same interface.
  void moveAddress(const std::string& to) {
    auto r = lan_->a->sh("ip addr del " + addr1_ + "/24 dev " + ifA_ + " && ip addr add " + to +
                         "/24 dev " + ifA_);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  std::string fingerprint() const {
    std::string fp;
    RE2::PartialMatch(daemon_->err(), "server fingerprint ([0-9a-f]{32})", &fp);
    return fp;
  }

  // tessivarctl in B, with B's Avahi.
  RunResult ctl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {ctlBinary(), "--state", state_.path().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(lan_->b->wrap(argv), lan_->avahiB->env());
  }

  // Pairs B with the daemon on addr1 and checks that a call goes through.
  void pairFromPhone() {
    auto file = protocol::parseJSON(readFile(config_ / "config" / "pairing-code.json"));
    ASSERT_TRUE(file.ok());
    auto paired =
        ctl({"pair", addr1_ + ":" + std::to_string(kPort), file->value("pairingCode", "")});
    ASSERT_EQ(paired.status, 0) << paired.err;
    auto health = ctl({"health"});
    ASSERT_EQ(health.status, 0) << health.err;
    EXPECT_EQ(health.err, "");
  }

  protocol::JSON stored() const {
    auto j = protocol::parseJSON(readFile(state_ / "daemon.json"));
    return j.ok() ? *j : protocol::JSON();
  }
  void storeHost(const std::string& host) {
    auto j = stored();
    j["host"] = host;
    writeFile(state_ / "daemon.json", protocol::renderJSON(j).value());
  }

  const std::string addr1_ = "10.83.0.1", addr2_ = "10.83.0.7", phoneAddr_ = "10.83.0.2";
  std::unique_ptr<AvahiLan> lan_;
  std::string ifA_, label_;
  TempDir config_, state_;
  std::unique_ptr<Process> daemon_, impostor_;
};

TEST_F(CtlFollowNetns, ReachesTheDaemonAfterItMovedAndStoresTheNewAddress) {
  ASSERT_TRUE(startDaemon(addr1_)) << daemon_->err();
  const std::string fp = fingerprint();
  ASSERT_EQ(fp.size(), 32u) << daemon_->err();
  pairFromPhone();
  stopDaemon();
  moveAddress(addr2_);
  ASSERT_TRUE(startDaemon(addr2_)) << daemon_->err();
  ASSERT_EQ(fingerprint(), fp);

  // B still holds A's hardware address for addr1: its connection attempt
  // goes unanswered until the connect deadline, then DNS-SD shows the way.
  const std::string was = addr1_ + ":" + std::to_string(kPort);
  const std::string now = addr2_ + ":" + std::to_string(kPort);
  auto start = Clock::now();
  auto health = ctl({"health"});
  double took = secondsSince(start);
  ASSERT_EQ(health.status, 0) << health.err;
  EXPECT_NE(health.out.find("fingerprint " + fp + "\n"), std::string::npos) << health.out;
  EXPECT_EQ(health.err, "tessivarctl: " + was + " did not answer; the daemon answered at " + now +
                            " (found by DNS-SD, now stored)\n");
  EXPECT_EQ(stored().value("host", ""), addr2_);
  EXPECT_EQ(stored().value("port", 0), kPort);
  EXPECT_EQ(stored().value("serverFingerprint", ""), fp);
  std::cout << "reached the moved daemon in " << took << " s\n";
  RecordProperty("seconds_to_reach_moved_daemon", std::to_string(took));

  // The stored address answers from now on: nothing more is said.
  auto again = ctl({"health"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");

  // --json names the address that answered when it is not the stored one.
  storeHost(addr1_);
  auto json = ctl({"health", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto j = protocol::parseJSON(json.out);
  ASSERT_TRUE(j.ok()) << json.out;
  EXPECT_EQ(j->value("answeredAt", ""), now) << json.out;
  EXPECT_EQ(j->value("serverFingerprint", ""), fp) << json.out;
  EXPECT_EQ(stored().value("host", ""), addr2_);

  // --no-discover: the stored address alone.
  storeHost(addr1_);
  for (const auto& args : std::vector<std::vector<std::string>>{{"--no-discover", "health"},
                                                                {"health", "--no-discover"}}) {
    auto off = ctl(args);
    EXPECT_EQ(off.status, 2);
    EXPECT_EQ(off.err.rfind("tessivarctl: rpc: connect " + was + ": ", 0), 0u) << off.err;
    EXPECT_EQ(off.err.find("DNS-SD"), std::string::npos) << off.err;
    EXPECT_EQ(stored().value("host", ""), addr1_);
  }
}

TEST_F(CtlFollowNetns, GivesUpWithinSecondsWhenNothingWithItsKeyAnswers) {
  ASSERT_TRUE(startDaemon(addr1_)) << daemon_->err();
  pairFromPhone();
  stopDaemon();
  moveAddress(addr2_);

  // Another daemon's key announced at A's new address, where a service
  // counts who connects: it must never be tried.
  TCPService counting(listenTCPInNetns(lan_->a->name(), addr2_, 0), silentService());
  const std::string other = "ffeeddccbbaa99887766554433221100";
  impostor_ =
      lan_->a->spawn({helperBinary("mdns_peer"), "advertise", std::to_string(counting.port()),
                      uniqueName("tvimp"), addr2_, "disabled", other},
                     lan_->avahiA->env());
  ASSERT_TRUE(impostor_->waitForOut("advertising ", 30s)) << impostor_->out() << impostor_->err();
  // B sees it (so the refusal below is the fingerprint's doing).
  bool seen = false;
  for (auto end = Clock::now() + 20s; !seen && Clock::now() < end;) {
    auto listed = ctl({"discover", "--timeout", "5"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    seen = listed.out.find("fingerprint=" + other) != std::string::npos;
  }
  ASSERT_TRUE(seen) << "B never saw the other key's instance";

  const std::string was = addr1_ + ":" + std::to_string(kPort);
  auto start = Clock::now();
  auto health = ctl({"health"});
  double took = secondsSince(start);
  EXPECT_EQ(health.status, 2);
  EXPECT_EQ(health.out, "");
  EXPECT_TRUE(RE2::FullMatch(health.err, "tessivarctl: rpc: connect " + RE2::QuoteMeta(was) +
                                             ": [^;]+; DNS-SD shows no daemon with its key\n"))
      << health.err;
  EXPECT_EQ(counting.accepted(), 0);
  EXPECT_EQ(stored().value("host", ""), addr1_);
  // A bound that only a hang reaches (the connect's 3 s and the browse's 3 s
  // are far below it).
  EXPECT_LT(took, 30.0);
  std::cout << "gave up after " << took << " s\n";
  RecordProperty("seconds_to_give_up", std::to_string(took));
}

}  // namespace
}  // namespace tessivar::test
