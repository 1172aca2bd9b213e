// The move detector against a clock moved by hand: a new address counts once
// it has held for the settle time, a flap back counts for nothing, an address
// that changes again waits anew, and a settle drops what was pending.
#include "app/core/lan_move.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/app/support/fake_time.h"

namespace tessivar::app::test {
namespace {

using namespace std::chrono_literals;
using Address = LANMoveDetector::Address;

class LANMove : public ::testing::Test {
 protected:
  LANMove()
      : scheduler(clock),
        detector(
            scheduler, [this] { return address; },
            [this](auto& m) { moves.push_back(describeMove(m)); }) {}

  // The address changes and the watch says so.
  void change(Address a) {
    address = std::move(a);
    detector.look();
  }

  FakeClock clock;
  FakeScheduler scheduler;
  Address address = "10.98.13.2";
  std::vector<std::string> moves;
  LANMoveDetector detector;
};

TEST_F(LANMove, ScriptsOfChangesAndWhatTheyMove) {
  // Each step: after `wait`, the address becomes `to` (nothing: only time passes).
  struct Step {
    std::chrono::milliseconds wait;
    std::optional<Address> to;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> want;
  } cases[] = {
      {"a new address on the same interface, 999 ms after the change",
       {{0ms, "10.98.13.7"}, {999ms, {}}},
       {}},
      {"the same, one more millisecond",
       {{0ms, "10.98.13.7"}, {1000ms, {}}},
       {"from 10.98.13.2 to 10.98.13.7"}},
      {"a flap: gone and back within the second",
       {{0ms, std::nullopt}, {400ms, "10.98.13.2"}, {5000ms, {}}},
       {}},
      {"gone for good, then back after a while",
       {{0ms, Address()}, {1500ms, "10.98.13.2"}, {1500ms, {}}},
       {"from 10.98.13.2 to no LAN address", "from no LAN address to 10.98.13.2"}},
      {"A to none to B within the second: B waits its own second",
       {{0ms, Address()}, {600ms, "10.98.14.2"}, {900ms, {}}, {100ms, {}}},
       {"from 10.98.13.2 to 10.98.14.2"}},
      {"repeated notices of the same new address do not restart the wait",
       {{0ms, "10.98.13.7"}, {300ms, "10.98.13.7"}, {300ms, "10.98.13.7"}, {400ms, {}}},
       {"from 10.98.13.2 to 10.98.13.7"}},
      {"ten moves, each held",
       {{0ms, "10.98.13.3"},
        {1s, "10.98.13.4"},
        {1s, "10.98.13.5"},
        {1s, "10.98.13.6"},
        {1s, "10.98.13.7"},
        {1s, "10.98.13.8"},
        {1s, "10.98.13.9"},
        {1s, "10.98.13.10"},
        {1s, "10.98.13.11"},
        {1s, "10.98.13.12"},
        {1s, {}}},
       {"from 10.98.13.2 to 10.98.13.3", "from 10.98.13.3 to 10.98.13.4",
        "from 10.98.13.4 to 10.98.13.5", "from 10.98.13.5 to 10.98.13.6",
        "from 10.98.13.6 to 10.98.13.7", "from 10.98.13.7 to 10.98.13.8",
        "from 10.98.13.8 to 10.98.13.9", "from 10.98.13.9 to 10.98.13.10",
        "from 10.98.13.10 to 10.98.13.11", "from 10.98.13.11 to 10.98.13.12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    moves.clear();
    address = "10.98.13.2";
    detector.settle(address);
    for (const auto& s : c.steps) {
      scheduler.advance(s.wait);
      if (s.to) change(*s.to);
    }
    EXPECT_EQ(moves, c.want);
    // Only a change younger than the settle time is still waiting.
    scheduler.advance(1000ms);
    EXPECT_FALSE(detector.pending());
  }
}

TEST_F(LANMove, TheAddressIsLookedAtAgainWhenTheWaitEnds) {
  detector.settle(address);
  change("10.98.13.7");
  // Changed again without a notice (one was lost): the end of the wait sees
  // it and waits for that address in turn.
  address = "10.98.14.2";
  scheduler.advance(1000ms);
  EXPECT_TRUE(moves.empty());
  EXPECT_TRUE(detector.pending());
  scheduler.advance(1000ms);
  EXPECT_EQ(moves, std::vector<std::string>{"from 10.98.13.2 to 10.98.14.2"});
  EXPECT_EQ(detector.settled(), Address("10.98.14.2"));
}

TEST_F(LANMove, ARestartOnTheNewAddressDropsThePendingMove) {
  detector.settle(address);
  change("10.98.13.7");
  // The daemon was restarted meanwhile (by hand, or after a crash) and took
  // the new address itself.
  scheduler.advance(500ms);
  detector.settle("10.98.13.7");
  scheduler.advance(2000ms);
  EXPECT_TRUE(moves.empty());
  EXPECT_EQ(detector.settled(), Address("10.98.13.7"));
}

TEST_F(LANMove, TheFirstLookOnlyTakesTheAddress) {
  address = "10.98.13.9";
  detector.look();
  scheduler.advance(5000ms);
  EXPECT_TRUE(moves.empty());
  EXPECT_EQ(detector.settled(), Address("10.98.13.9"));
}

TEST(LANMoveGone, ADetectorThatIsGoneReportsNothing) {
  FakeClock clock;
  FakeScheduler scheduler(clock);
  int moved = 0;
  Address address = "10.98.13.2";
  {
    LANMoveDetector d(
        scheduler, [&] { return address; }, [&](auto&) { ++moved; });
    d.settle(address);
    address = "10.98.13.7";
    d.look();
  }
  scheduler.advance(5000ms);
  EXPECT_EQ(moved, 0);
}

}  // namespace
}  // namespace tessivar::app::test
