// The supervisor's restart schedule, give-up, stable-run reset and stops,
// driven by a hand-moved clock and scheduler.
#include "app/core/supervisor.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/app/support/fake_time.h"

namespace tessivar::app {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using test::FakeScheduler;

class FakeHost : public SupervisorHost {
 public:
  bool helperRunning = false;
  LaunchOutcome::Kind nextLaunch = LaunchOutcome::Kind::started;
  std::map<DaemonId, bool> processes;  // id → running
  std::vector<DaemonId> terminated;
  std::vector<std::string> events;  // "launch N", "menu", "alert M|T", "stopHelper", "terminate N"
  int launches = 0;
  int menus = 0;

  bool captureHelperRunning() override { return helperRunning; }
  LaunchOutcome launchDaemon() override {
    LaunchOutcome out;
    out.kind = nextLaunch;
    if (nextLaunch == LaunchOutcome::Kind::failed) out.error = "permission denied";
    if (nextLaunch != LaunchOutcome::Kind::started) return out;
    out.id = static_cast<DaemonId>(++launches);
    processes[out.id] = true;
    events.push_back("launch " + std::to_string(out.id));
    return out;
  }
  bool daemonRunning(DaemonId id) override { return processes.count(id) && processes[id]; }
  void terminateDaemon(DaemonId id) override {
    terminated.push_back(id);
    events.push_back("terminate " + std::to_string(id));
  }
  void stopCaptureHelper() override { events.push_back("stopHelper"); }
  void rebuildMenu() override {
    ++menus;
    events.push_back("menu");
  }
  // Alerts do not block: the test dismisses them when it wants to.
  std::vector<std::function<void()>> openAlerts;
  void alert(const std::string& message, const std::string& informative,
             std::function<void()> dismissed) override {
    events.push_back("alert " + message + "|" + informative);
    openAlerts.push_back(std::move(dismissed));
  }
  void dismissAlerts() {
    auto open = std::move(openAlerts);
    openAlerts.clear();
    for (auto& d : open) {
      events.push_back("dismissed");
      if (d) d();
    }
  }
  std::string daemonBinaryName() override { return "tessivard-linux-amd64"; }
  std::vector<std::string> notes;
  void note(const std::string& line) override { notes.push_back(line); }

  std::vector<std::string> alerts() const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.rfind("alert ", 0) == 0) out.push_back(e.substr(6));
    }
    return out;
  }
};

class SupervisorTest : public ::testing::Test {
 protected:
  FakeClock clock;
  FakeScheduler scheduler{clock};
  FakeHost host;
  DaemonSupervisor sup{host, clock, scheduler};

  // The current daemon ends (any status): its process is gone and the
  // termination callback reaches the supervisor.
  void exitProcess(DaemonId id) {
    host.processes[id] = false;
    sup.daemonExited(id);
  }
  // The pending restart's delay, or 0 when none is pending.
  std::chrono::milliseconds pendingRestartDelay() {
    for (const auto& t : scheduler.pending()) {
      if (t->delay != DaemonSupervisor::stableRunInterval &&
          t->delay != DaemonSupervisor::moveExitWait) {
        return t->delay;
      }
    }
    return 0ms;
  }
};

const char* kGiveUp =
    "Companion stopped after repeated crashes|The local daemon exited more than 5 times in 60 "
    "seconds. Check the companion logs, then choose Start Companion to try again.";

TEST_F(SupervisorTest, DaemonThatEndsAtOnceIsRelaunchedWithGrowingDelaysThenGivenUp) {
  sup.startDaemon();
  ASSERT_EQ(host.launches, 1);
  const std::chrono::milliseconds expected[] = {1s, 2s, 4s, 8s, 16s};
  for (auto delay : expected) {
    exitProcess(sup.daemon());
    EXPECT_EQ(pendingRestartDelay(), delay);
    const int before = host.launches;
    scheduler.advance(delay - 1ms);
    EXPECT_EQ(host.launches, before) << "relaunched before its delay";
    scheduler.advance(1ms);
    EXPECT_EQ(host.launches, before + 1);
    EXPECT_TRUE(sup.daemonIsRunning());
  }
  // The sixth exit, 31 s after the first: give up.
  host.events.clear();
  exitProcess(sup.daemon());
  EXPECT_EQ(pendingRestartDelay(), 0ms);
  EXPECT_FALSE(sup.daemonShouldRestart());
  EXPECT_TRUE(sup.daemonRestartFailures().empty());
  ASSERT_EQ(host.alerts(), std::vector<std::string>{kGiveUp});
  // The menu is rebuilt once the alert has been dismissed, not before.
  ASSERT_FALSE(host.events.empty());
  EXPECT_EQ(host.events.back(), std::string("alert ") + kGiveUp);
  host.dismissAlerts();
  EXPECT_EQ(host.events.back(), "menu");
  scheduler.advance(10min);
  EXPECT_EQ(host.launches, 6) << "nothing starts it again on its own";

  // Start Companion starts it again, with restarts switched back on.
  sup.restartDaemon();
  EXPECT_EQ(host.launches, 7);
  EXPECT_TRUE(sup.daemonShouldRestart());
}

TEST_F(SupervisorTest, ExitsOutsideTheWindowAndAfterAStableRunRestartAfterOneSecond) {
  struct Step {
    std::chrono::milliseconds runFor;  // how long the daemon runs before exiting
    std::chrono::milliseconds wantDelay;
  };
  // Runs shorter than 30 s pile up; 61 s of quiet (the window) or a 30 s run resets.
  const Step steps[] = {{5s, 1s}, {5s, 2s}, {5s, 4s}, {29s, 8s}, {30s, 1s}, {1s, 2s}};
  sup.startDaemon();
  for (const Step& s : steps) {
    scheduler.advance(s.runFor);
    exitProcess(sup.daemon());
    EXPECT_EQ(pendingRestartDelay(), s.wantDelay) << "after a run of " << s.runFor.count() << " ms";
    scheduler.advance(s.wantDelay);
    ASSERT_TRUE(sup.daemonIsRunning());
  }
  // Stop, and let 61 s pass with restarts wanted but no exits: the next exit counts alone.
  scheduler.advance(1s);
  exitProcess(sup.daemon());
  EXPECT_EQ(pendingRestartDelay(), 4s);
  scheduler.advance(4s);
  host.processes[sup.daemon()] = false;  // dies without the stability check seeing it run
  scheduler.advance(61s);
  sup.daemonExited(sup.daemon());
  EXPECT_EQ(pendingRestartDelay(), 1s);
}

TEST_F(SupervisorTest, StabilityCheckClearsOnlyForTheSameRunningProcess) {
  sup.startDaemon();
  const DaemonId first = sup.daemon();
  exitProcess(first);
  scheduler.advance(1s);
  ASSERT_EQ(sup.daemonRestartFailures().size(), 1u);
  // The relaunched daemon's check is the one pending; a new launch replaced the old one.
  EXPECT_EQ(scheduler.pending().size(), 1u);
  // The process dies without its exit reaching the supervisor yet: the check keeps the count.
  host.processes[sup.daemon()] = false;
  scheduler.advance(30s);
  EXPECT_EQ(sup.daemonRestartFailures().size(), 1u);
}

TEST_F(SupervisorTest, StopWhileARestartIsPendingRelaunchesNothingAndEmptiesTheCount) {
  sup.startDaemon();
  exitProcess(sup.daemon());
  scheduler.advance(1s);
  exitProcess(sup.daemon());
  ASSERT_TRUE(sup.restartPending());
  ASSERT_EQ(sup.daemonRestartFailures().size(), 2u);
  sup.stopDaemon();
  EXPECT_FALSE(sup.restartPending());
  EXPECT_TRUE(sup.daemonRestartFailures().empty());
  EXPECT_FALSE(sup.daemonShouldRestart());
  scheduler.advance(10min);
  EXPECT_EQ(host.launches, 2);
}

TEST_F(SupervisorTest, SixQuickRestartsGiveUpWhileTheNewestDaemonKeepsRunning) {
  sup.startDaemon();
  for (int i = 0; i < 6; ++i) {
    const DaemonId old = sup.daemon();
    scheduler.advance(5s);  // each less than 30 s after the previous, all within 60 s
    sup.restartDaemon();
    EXPECT_EQ(host.terminated.back(), old);
    // The old process ends after the new one has started; it is no longer `daemon`.
    const DaemonId newest = sup.daemon();
    exitProcess(old);
    EXPECT_EQ(sup.daemon(), newest);
    EXPECT_TRUE(sup.daemonIsRunning());
  }
  EXPECT_EQ(host.alerts(), std::vector<std::string>{kGiveUp});
  EXPECT_FALSE(sup.daemonShouldRestart());
  const int launches = host.launches;
  exitProcess(sup.daemon());
  scheduler.advance(10min);
  EXPECT_EQ(host.launches, launches) << "the newest daemon's exit is not followed by a restart";
}

TEST_F(SupervisorTest, StartWhileRunningChangesNothingAndWhileTheHelperRunsOnlyRebuilds) {
  sup.startDaemon();
  host.events.clear();
  sup.startDaemon();
  EXPECT_TRUE(host.events.empty());

  sup.stopDaemonProcess(false);
  host.helperRunning = true;
  host.events.clear();
  sup.startDaemon();
  EXPECT_EQ(host.events, std::vector<std::string>{"menu"});
  // Stop Companion stops the helper instead.
  host.events.clear();
  sup.stopDaemon();
  EXPECT_EQ(host.events, std::vector<std::string>{"stopHelper"});
}

TEST_F(SupervisorTest, LaunchProblemsAlertAndAreNotCountedAsExits) {
  struct Case {
    LaunchOutcome::Kind kind;
    std::string alert;
  };
  const Case cases[] = {
      {LaunchOutcome::Kind::missingBinary,
       "Missing companion binary|The app bundle does not contain tessivard-linux-amd64."},
      {LaunchOutcome::Kind::failed, "Could not start companion|permission denied"},
  };
  for (const Case& c : cases) {
    host.events.clear();
    host.nextLaunch = c.kind;
    sup.stopDaemonProcess(false);
    host.events.clear();
    sup.startDaemon();
    EXPECT_EQ(host.events, std::vector<std::string>{"alert " + c.alert});
    EXPECT_TRUE(sup.daemonShouldRestart());
    EXPECT_EQ(sup.daemon(), 0u);
    EXPECT_TRUE(scheduler.pending().empty());
    EXPECT_TRUE(sup.daemonRestartFailures().empty());
  }
}

// A start the system refuses after the launch request (the executable cannot
// be run) is reported later; it is neither an exit nor a running daemon.
TEST_F(SupervisorTest, AStartRefusedAfterTheLaunchAlertsWithoutARestart) {
  sup.startDaemon();
  const DaemonId id = sup.daemon();
  ASSERT_NE(id, 0u);
  EXPECT_EQ(scheduler.pending().size(), 1u) << "the stable-run check";
  host.processes[id] = false;
  host.events.clear();
  sup.launchFailed(id, "execve: permission denied");
  EXPECT_EQ(sup.daemon(), 0u);
  EXPECT_FALSE(sup.daemonIsRunning());
  EXPECT_EQ(host.events, (std::vector<std::string>{
                             "menu", "alert Could not start companion|execve: permission denied"}));
  EXPECT_TRUE(scheduler.pending().empty()) << "no restart, no stable-run check";
  EXPECT_TRUE(sup.daemonRestartFailures().empty());
  EXPECT_TRUE(sup.daemonShouldRestart());

  // A refused start of a process that is no longer the supervised one (a
  // restart launched another meanwhile) leaves the new one alone.
  sup.startDaemon();
  const DaemonId old = sup.daemon();
  sup.restartDaemon();
  const DaemonId current = sup.daemon();
  ASSERT_NE(current, old);
  sup.launchFailed(old, "execve: permission denied");
  EXPECT_EQ(sup.daemon(), current);
  EXPECT_TRUE(sup.daemonIsRunning());
}

TEST_F(SupervisorTest, StopTerminatesWithoutWaitingAndTheLaterExitOnlyRebuilds) {
  sup.startDaemon();
  const DaemonId id = sup.daemon();
  sup.stopDaemonProcess(false);
  EXPECT_EQ(host.terminated, std::vector<DaemonId>{id});
  EXPECT_EQ(sup.daemon(), 0u);
  host.events.clear();
  exitProcess(id);
  EXPECT_EQ(host.events, std::vector<std::string>{"menu"});
  EXPECT_TRUE(scheduler.pending().empty());
}

TEST_F(SupervisorTest, TheDaemonLogHearsOfEachRestartAndOfTheGiveUp) {
  sup.startDaemon();
  for (int i = 0; i < 6; ++i) {
    exitProcess(sup.daemon());
    scheduler.advance(pendingRestartDelay());
  }
  EXPECT_EQ(host.notes, (std::vector<std::string>{
                            "restarting tessivard-linux-amd64 in 1 s",
                            "restarting tessivard-linux-amd64 in 2 s",
                            "restarting tessivard-linux-amd64 in 4 s",
                            "restarting tessivard-linux-amd64 in 8 s",
                            "restarting tessivard-linux-amd64 in 16 s",
                            "tessivard-linux-amd64 exited more than 5 times in 60 seconds; not "
                            "restarting it until Start Companion is chosen",
                        }));
}

TEST(SupervisorNotes, ExitsNameTheStatusOrTheSignal) {
  EXPECT_EQ(exitNote("tessivard-linux-amd64", 4242, false, 1),
            "tessivard-linux-amd64 (pid 4242) exited with status 1");
  EXPECT_EQ(exitNote("tessivard-linux-amd64", 4242, true, 9),
            "tessivard-linux-amd64 (pid 4242) ended by signal 9");
}

TEST_F(SupervisorTest, AMoveStartsTheSuccessorOnceTheOldDaemonHasEndedAndCountsNothing) {
  sup.startDaemon();
  ASSERT_EQ(sup.daemon(), 1u);
  host.events.clear();
  ASSERT_TRUE(sup.moveDaemon());
  EXPECT_EQ(host.events, std::vector<std::string>{"terminate 1"});
  EXPECT_TRUE(sup.movePending());
  // The old one still shuts down: the successor waits for it.
  EXPECT_EQ(host.launches, 1);
  exitProcess(1);
  EXPECT_EQ(host.launches, 2);
  EXPECT_EQ(sup.daemon(), 2u);
  EXPECT_FALSE(sup.movePending());
  EXPECT_TRUE(sup.daemonRestartFailures().empty());
  EXPECT_EQ(pendingRestartDelay(), 0ms);
  EXPECT_TRUE(host.notes.empty());
}

TEST_F(SupervisorTest, TenMovesInAMinuteNeverGiveUp) {
  sup.startDaemon();
  for (int i = 0; i < 10; ++i) {
    const DaemonId old = sup.daemon();
    ASSERT_TRUE(sup.moveDaemon()) << i;
    exitProcess(old);
    scheduler.advance(5s);
  }
  EXPECT_EQ(host.launches, 11);
  EXPECT_TRUE(sup.daemonIsRunning());
  EXPECT_TRUE(sup.daemonShouldRestart());
  EXPECT_TRUE(host.alerts().empty());
  // A crash after the moves is the first one counted.
  exitProcess(sup.daemon());
  EXPECT_EQ(pendingRestartDelay(), 1s);
  EXPECT_EQ(sup.daemonRestartFailures().size(), 1u);
}

TEST_F(SupervisorTest, AMovingDaemonThatDoesNotEndIsFollowedAfterTheWaitAnyway) {
  sup.startDaemon();
  ASSERT_TRUE(sup.moveDaemon());
  scheduler.advance(DaemonSupervisor::moveExitWait - 1ms);
  EXPECT_EQ(host.launches, 1);
  scheduler.advance(1ms);
  EXPECT_EQ(host.launches, 2);
  // Its late exit is still not an exit that counts.
  exitProcess(1);
  EXPECT_EQ(host.launches, 2);
  EXPECT_EQ(pendingRestartDelay(), 0ms);
  EXPECT_TRUE(sup.daemonIsRunning());
}

TEST_F(SupervisorTest, MovesWithoutARunningDaemonAndStopsDuringAMove) {
  // Stopped: nothing to move, and it stays stopped.
  EXPECT_FALSE(sup.moveDaemon());
  EXPECT_EQ(host.launches, 0);
  // Waiting to restart after a crash: the restart starts it where it is now.
  sup.startDaemon();
  exitProcess(1);
  EXPECT_FALSE(sup.moveDaemon());
  EXPECT_EQ(pendingRestartDelay(), 1s);
  scheduler.advance(1s);
  EXPECT_EQ(host.launches, 2);
  // Stop Companion while the old daemon is still ending: no successor.
  ASSERT_TRUE(sup.moveDaemon());
  sup.stopDaemonProcess(false);
  exitProcess(2);
  scheduler.advance(10s);
  EXPECT_EQ(host.launches, 2);
  EXPECT_FALSE(sup.movePending());
  // The capture helper runs in the daemon's place: nothing to move either.
  host.helperRunning = true;
  EXPECT_FALSE(sup.moveDaemon());
}

TEST(SupervisorLifetime, TasksOutlivingTheSupervisorDoNothing) {
  FakeClock clock;
  FakeScheduler scheduler(clock);
  FakeHost host;
  {
    DaemonSupervisor sup(host, clock, scheduler);
    sup.startDaemon();
    host.processes[1] = false;
    sup.daemonExited(1);
  }
  // The destructor cancelled them; a scheduler that ran them anyway reaches a dead token.
  ASSERT_FALSE(scheduler.all().empty());
  for (const auto& t : scheduler.all()) t->run();
  EXPECT_EQ(host.launches, 1);
}

}  // namespace
}  // namespace tessivar::app
