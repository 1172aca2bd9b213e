#include "base/attempt_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/fake_clock.h"

namespace tessivar {
namespace {

using namespace std::chrono_literals;

class AttemptLimiterTest : public ::testing::Test {
 protected:
  test::FakeClock clock;
};

TEST_F(AttemptLimiterTest, NinthAttemptInTheWindowIsRefused) {
  AttemptLimiter lim(8, 10min, clock.steadyFn());
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(lim.allow("192.0.2.7")) << "attempt " << i + 1;
    clock.advance(1s);
  }
  EXPECT_FALSE(lim.allow("192.0.2.7"));
  EXPECT_FALSE(lim.allow("192.0.2.7"));
  EXPECT_TRUE(lim.allow("192.0.2.8")) << "another key has its own allowance";
}

TEST_F(AttemptLimiterTest, AnAttemptExactlyOneWindowOldNoLongerCounts) {
  AttemptLimiter lim(2, 10s, clock.steadyFn());
  ASSERT_TRUE(lim.allow("k"));  // t = 0
  clock.advance(4s);
  ASSERT_TRUE(lim.allow("k"));  // t = 4s
  clock.advance(6s - 1ns);
  EXPECT_FALSE(lim.allow("k")) << "the first attempt is one nanosecond short of a window old";
  clock.advance(1ns);
  EXPECT_TRUE(lim.allow("k")) << "the first attempt is exactly one window old";
}

TEST_F(AttemptLimiterTest, RefusedAttemptsAreNotRecorded) {
  AttemptLimiter lim(2, 10s, clock.steadyFn());
  ASSERT_TRUE(lim.allow("k"));  // t = 0
  clock.advance(5s);
  ASSERT_TRUE(lim.allow("k"));  // t = 5
  clock.advance(1s);
  ASSERT_FALSE(lim.allow("k"));  // t = 6, refused
  clock.advance(4s);
  // t = 10: only t = 5 remains; had the refusal at t = 6 counted, this would fail.
  EXPECT_TRUE(lim.allow("k"));
  clock.advance(5s);
  EXPECT_TRUE(lim.allow("k")) << "t = 15: only t = 10 remains";
  EXPECT_FALSE(lim.allow("k"));
}

TEST_F(AttemptLimiterTest, NoLimitLetsEverythingThroughAndRecordsNothing) {
  for (int limit : {0, -1}) {
    AttemptLimiter lim(limit, 1min, clock.steadyFn());
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(lim.allow("k")) << "limit " << limit;
    EXPECT_EQ(lim.trackedKeys(), 0u) << "limit " << limit;
  }
}

TEST_F(AttemptLimiterTest, ResetForgetsOnlyThatKey) {
  AttemptLimiter lim(1, 10min, clock.steadyFn());
  ASSERT_TRUE(lim.allow("a"));
  ASSERT_TRUE(lim.allow("global"));
  ASSERT_FALSE(lim.allow("a"));
  lim.reset("a");
  EXPECT_TRUE(lim.allow("a"));
  EXPECT_FALSE(lim.allow("a"));
  EXPECT_FALSE(lim.allow("global")) << "reset of another key leaves this one counted";
  lim.reset("never-seen");
  EXPECT_EQ(lim.trackedKeys(), 2u);
}

TEST_F(AttemptLimiterTest, SweepDropsExpiredKeysOnceTheIntervalHasPassed) {
  AttemptLimiter lim(8, 10min, clock.steadyFn());
  ASSERT_TRUE(lim.allow("a"));  // first call sweeps; the next sweep is due 5 minutes later
  clock.advance(1min);
  ASSERT_TRUE(lim.allow("b"));
  EXPECT_EQ(lim.trackedKeys(), 2u);
  clock.advance(10min);  // "a" is 11 minutes old, "b" 10: both expired
  ASSERT_TRUE(lim.allow("c"));
  EXPECT_EQ(lim.trackedKeys(), 1u) << "the sweep removed the other expired keys";
}

TEST_F(AttemptLimiterTest, SweepIntervalIsNeverBelowOneSecond) {
  // Window 1s: half of it would be 500ms, but sweeps are at least 1s apart.
  AttemptLimiter lim(5, 1s, clock.steadyFn());
  ASSERT_TRUE(lim.allow("x"));  // t = 0: sweep
  clock.advance(600ms);
  ASSERT_TRUE(lim.allow("a"));  // t = 0.6
  clock.advance(400ms);
  ASSERT_TRUE(lim.allow("b"));  // t = 1.0: sweep ("x" goes, "a" stays)
  EXPECT_EQ(lim.trackedKeys(), 2u);
  clock.advance(700ms);
  ASSERT_TRUE(lim.allow("c"));  // t = 1.7: "a" expired, but no sweep is due
  EXPECT_EQ(lim.trackedKeys(), 3u);
  clock.advance(300ms);
  ASSERT_TRUE(lim.allow("d"));  // t = 2.0: sweep ("a" and "b" go)
  EXPECT_EQ(lim.trackedKeys(), 2u);
}

TEST_F(AttemptLimiterTest, ConcurrentCallersNeverExceedTheLimit) {
  AttemptLimiter lim(50, 10min, clock.steadyFn());
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        if (lim.allow("global")) ++allowed;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(allowed.load(), 50);
}

}  // namespace
}  // namespace tessivar
