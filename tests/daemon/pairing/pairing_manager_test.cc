#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "daemon/pairing/pairing.h"
#include "protocol/crypto.h"
#include "tests/support/fake_clock.h"

namespace tessivar {
namespace {

using namespace std::chrono_literals;

// A random source that yields the draw for `code` (below 100,000,000) once,
// then falls back to the system source.
RandomSource firstCode(uint32_t code) {
  auto used = std::make_shared<bool>(false);
  return [used, code](std::span<uint8_t> out) -> Status {
    if (*used) return protocol::randomBytes(out);
    *used = true;
    out[0] = uint8_t(code >> 24), out[1] = uint8_t(code >> 16), out[2] = uint8_t(code >> 8);
    out[3] = uint8_t(code);
    return Status::Ok();
  };
}

class PairingManagerTest : public ::testing::Test {
 protected:
  PairingManager::Clock fakeClock() { return {clock.wallFn(), clock.steadyFn()}; }
  test::FakeClock clock;
};

TEST_F(PairingManagerTest, DisabledManagerIssuesNothingAndAcceptsNothing) {
  PairingManager m(false, fakeClock());
  bool called = false;
  auto a = m.issue(kPairingCodeLifetime, [&](const PairingCodeGrant&) { called = true; });
  auto b = m.currentOrIssue(kPairingCodeLifetime, [&](const PairingCodeGrant&) { called = true; });
  ASSERT_FALSE(a.ok());
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(a.error().message, "pairing disabled");
  EXPECT_EQ(b.error().message, "pairing disabled");
  EXPECT_FALSE(called);
  EXPECT_FALSE(m.consume(""));
  EXPECT_FALSE(m.consume("00000000"));
}

TEST_F(PairingManagerTest, CodeIsKeptWhileValidAndExpiresAtIsLocalIssueTimePlusLifetime) {
  PairingManager m(true, fakeClock());
  int issued = 0;
  auto onIssued = [&](const PairingCodeGrant&) { ++issued; };
  auto first = m.currentOrIssue(kPairingCodeLifetime, onIssued);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->newlyIssued);
  EXPECT_EQ(first->expiresAt, protocol::localTime(clock.wall() + 10min));
  EXPECT_EQ(first->expiresAt.offsetSeconds, protocol::localTime(clock.wall()).offsetSeconds);

  clock.advance(1s);
  auto second = m.currentOrIssue(kPairingCodeLifetime, onIssued);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->newlyIssued);
  EXPECT_EQ(second->code, first->code);
  EXPECT_EQ(formatRFC3339Nano(second->expiresAt), formatRFC3339Nano(first->expiresAt));
  EXPECT_EQ(issued, 1) << "a code still valid is not reissued";

  clock.advance(10min - 1s - 1ns);
  EXPECT_FALSE(m.currentOrIssue(kPairingCodeLifetime, onIssued)->newlyIssued);
  clock.advance(1ns);  // now equals the expiry: no longer before it
  auto third = m.currentOrIssue(kPairingCodeLifetime, onIssued);
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third->newlyIssued);
  EXPECT_EQ(issued, 2);
}

TEST_F(PairingManagerTest, SevenDigitsDoNotMatchACodeWithALeadingZero) {
  PairingManager m(true, fakeClock(), firstCode(1'234'567));
  auto g = m.issue(kPairingCodeLifetime);
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(g->code, "01234567");
  for (const char* wrong : {"1234567", "012345670", "01234568", "", "0123456 "}) {
    EXPECT_FALSE(m.consume(wrong)) << '"' << wrong << '"';
  }
  EXPECT_TRUE(m.consume("01234567")) << "wrong codes left the code in place";
}

TEST_F(PairingManagerTest, ConsumeHonoursTheExpiryInstant) {
  struct Case {
    std::chrono::nanoseconds after;
    bool accepted;
  } cases[] = {{10min - 1s, true}, {10min, true}, {10min + 1ns, false}, {10min + 1s, false}};
  for (const auto& c : cases) {
    test::FakeClock local;
    PairingManager m(true, {local.wallFn(), local.steadyFn()});
    auto g = m.issue(kPairingCodeLifetime);
    ASSERT_TRUE(g.ok());
    local.advance(c.after);
    EXPECT_EQ(m.consume(g->code), c.accepted) << c.after.count() << "ns after issue";
  }
}

TEST_F(PairingManagerTest, SuccessfulConsumeUsesTheCodeUp) {
  PairingManager m(true, fakeClock());
  auto g = m.currentOrIssue(kPairingCodeLifetime);
  ASSERT_TRUE(g.ok());
  ASSERT_TRUE(m.consume(g->code));
  EXPECT_FALSE(m.consume(g->code)) << "single use";
  auto next = m.currentOrIssue(kPairingCodeLifetime);
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(next->newlyIssued) << "after consumption a challenge issues a new code";
  EXPECT_TRUE(m.consume(next->code));
}

TEST_F(PairingManagerTest, IssueReplacesAValidCode) {
  PairingManager m(true, fakeClock(), firstCode(42));
  auto a = m.issue(kPairingCodeLifetime);
  auto b = m.issue(kPairingCodeLifetime);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_NE(a->code, b->code);
  EXPECT_FALSE(m.consume(a->code));
  EXPECT_TRUE(m.consume(b->code));
}

TEST_F(PairingManagerTest, RandomFailureIsReturnedAndNothingIsIssued) {
  PairingManager m(true, fakeClock(),
                   [](std::span<uint8_t>) -> Status { return Error("entropy unavailable"); });
  bool called = false;
  auto r = m.currentOrIssue(kPairingCodeLifetime, [&](const PairingCodeGrant&) { called = true; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "entropy unavailable");
  EXPECT_FALSE(called);
  EXPECT_FALSE(m.consume(""));
}

TEST_F(PairingManagerTest, ConcurrentChallengesAfterExpiryIssueExactlyOneCode) {
  PairingManager m(true, fakeClock());
  ASSERT_TRUE(m.issue(kPairingCodeLifetime).ok());
  constexpr int kThreads = 16;
  for (int round = 0; round < 20; ++round) {
    clock.advance(11min);  // the current code has expired
    std::mutex cbMu;
    std::vector<std::string> callbackCodes;
    std::array<PairingCodeGrant, kThreads> results;
    std::array<bool, kThreads> ok{};
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        auto r = m.currentOrIssue(kPairingCodeLifetime, [&](const PairingCodeGrant& g) {
          std::lock_guard lk(cbMu);
          callbackCodes.push_back(g.code);
        });
        ok[t] = r.ok();
        if (r.ok()) results[t] = *r;
      });
    }
    for (auto& th : threads) th.join();
    ASSERT_EQ(callbackCodes.size(), 1u) << "round " << round;
    int newly = 0;
    for (int t = 0; t < kThreads; ++t) {
      ASSERT_TRUE(ok[t]);
      EXPECT_EQ(results[t].code, callbackCodes[0]) << "every caller sees the code in force";
      newly += results[t].newlyIssued ? 1 : 0;
    }
    EXPECT_EQ(newly, 1) << "round " << round;
  }
}

TEST_F(PairingManagerTest, CallbackFinishesBeforeAnotherCodeCanBeIssued) {
  // The callback stands for the file write: while it runs, a second issuer
  // must wait, so the last file written is the last code issued.
  PairingManager m(true, fakeClock());
  std::mutex logMu;
  std::vector<std::string> events;
  auto record = [&](std::string e) {
    std::lock_guard lk(logMu);
    events.push_back(std::move(e));
  };
  std::latch inCallback(1);
  std::atomic<bool> secondStarted{false};
  std::thread first([&] {
    auto r = m.issue(kPairingCodeLifetime, [&](const PairingCodeGrant& g) {
      record("begin " + g.code);
      inCallback.count_down();
      // Give the second issuer every chance to overtake; it must not.
      while (!secondStarted.load()) std::this_thread::yield();
      for (int i = 0; i < 1000; ++i) std::this_thread::yield();
      record("end " + g.code);
    });
    ASSERT_TRUE(r.ok());
  });
  inCallback.wait();
  std::thread second([&] {
    secondStarted = true;
    auto r = m.issue(kPairingCodeLifetime,
                     [&](const PairingCodeGrant& g) { record("begin " + g.code); });
    ASSERT_TRUE(r.ok());
  });
  first.join();
  second.join();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].substr(0, 6), "begin ");
  EXPECT_EQ(events[1], "end " + events[0].substr(6));
  EXPECT_EQ(events[2].substr(0, 6), "begin ");
}

}  // namespace
}  // namespace tessivar
