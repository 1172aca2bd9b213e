// tessivard-follow with the real daemon in a namespace of the test's own: a
// daemon started before the LAN exists (a user service at login) moves to the
// address once it comes and has held for a second, then to each new address;
// a flap back restarts nothing; a termination request ends both with status
// 0, and a daemon that dies by itself ends the follower with its status.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/build_paths.h"
#include "tests/support/netns.h"
#include "tests/support/support.h"
#include "tests/support/tcp_services.h"

namespace tessivar::test {
namespace {

using namespace std::chrono_literals;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class FollowNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    ns_ = std::make_unique<Netns>("follow");
    auto r = ns_->sh(
        "ip link set lo up; ip link add v0 type veth peer name v1; "
        "ip link set v0 up; ip link set v1 up");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void TearDown() override {
    if (follower_ && follower_->running()) {
      follower_->signal(SIGKILL);
      follower_->wait(10s);
    }
    follower_.reset();
    ns_.reset();
  }
  void startFollower() {
    follower_ =
        ns_->spawn({helperBinary("tessivard-follow"), daemonBinary(), "-addr", "lan", "-port",
                    "50051", "-config", (dir_ / "config").string(), "-watch-lan=false"});
  }
  std::unique_ptr<Netns> ns_;
  std::unique_ptr<Process> follower_;
  TempDir dir_;
};

TEST_F(FollowNetns, TheDaemonFollowsTheAddressFromBeforeTheLANExists) {
  startFollower();
  // No LAN yet: the daemon's own fallback, loopback.
  ASSERT_TRUE(waitForPortInNetns(ns_->name(), "127.0.0.1", 50051, 20s)) << follower_->err();

  ASSERT_EQ(ns_->sh("ip addr add 10.98.30.2/24 dev v0").status, 0);
  ASSERT_TRUE(waitForPortInNetns(ns_->name(), "10.98.30.2", 50051, 20s)) << follower_->err();
  EXPECT_TRUE(follower_->waitForErr(
      "tessivard-follow: the LAN address moved from no LAN address to 10.98.30.2; restarting "
      "tessivard-",
      5s))
      << follower_->err();

  ASSERT_EQ(ns_->sh("ip addr del 10.98.30.2/24 dev v0; ip addr add 10.98.30.7/24 dev v0").status,
            0);
  ASSERT_TRUE(waitForPortInNetns(ns_->name(), "10.98.30.7", 50051, 20s)) << follower_->err();
  EXPECT_TRUE(follower_->waitForErr("moved from 10.98.30.2 to 10.98.30.7", 5s));

  // A flap: down and up at once, the address kept. Nothing moves.
  const size_t starts = count(follower_->err(), "tessivard starting");
  ASSERT_EQ(ns_->sh("ip link set v0 down; ip link set v0 up").status, 0);
  EXPECT_FALSE(follower_->waitForErr("moved from 10.98.30.7 to no LAN address", 3s));
  EXPECT_EQ(count(follower_->err(), "tessivard starting"), starts);
  EXPECT_TRUE(waitForPortInNetns(ns_->name(), "10.98.30.7", 50051, 5s));

  // A termination request reaches the daemon; both end with status 0.
  follower_->signal(SIGTERM);
  EXPECT_EQ(follower_->wait(15s), 0) << follower_->err();
  EXPECT_TRUE(follower_->err().find("tessivard shutting down") != std::string::npos);
}

TEST_F(FollowNetns, ADaemonThatDiesByItselfEndsTheFollowerWithItsStatus) {
  ASSERT_EQ(ns_->sh("ip addr add 10.98.31.2/24 dev v0").status, 0);
  startFollower();
  ASSERT_TRUE(waitForPortInNetns(ns_->name(), "10.98.31.2", 50051, 20s)) << follower_->err();
  // The service manager restarts on failure: the follower reports the kill.
  // The daemon is the follower's only child: killed by its pid.
  const std::string pid = readFile("/proc/" + std::to_string(follower_->pid()) + "/task/" +
                                   std::to_string(follower_->pid()) + "/children");
  ASSERT_FALSE(pid.empty());
  ASSERT_EQ(::kill(std::stoi(pid), SIGKILL), 0);
  EXPECT_EQ(follower_->wait(15s), 128 + SIGKILL) << follower_->err();
}

TEST(FollowUsage, WithoutADaemonItSaysHowToCallIt) {
  auto r = run({helperBinary("tessivard-follow")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "usage: tessivard-follow DAEMON [ARGUMENT...]\n");
}

}  // namespace
}  // namespace tessivar::test
