#include "daemon/state/rpc_semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tessivar {
namespace {

using namespace std::chrono_literals;

TEST(RpcSemaphore, ThirdAcquireIsRefusedAtOnceAndAReleaseFreesASlot) {
  RPCSemaphore sem;
  CancelToken live;
  auto a = sem.acquire(live);
  auto b = sem.acquire(live);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  auto c = sem.acquire(live);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message, "too many expensive RPCs in flight");

  a->release();
  a->release();  // a second release must not free another slot
  EXPECT_EQ(sem.inUse(), 1);
  auto d = sem.acquire(live);
  ASSERT_TRUE(d.ok());
  EXPECT_FALSE(sem.acquire(live).ok());
}

TEST(RpcSemaphore, ReleaserFreesItsSlotOnceWhenDestroyedOrMoved) {
  RPCSemaphore sem;
  CancelToken live;
  {
    auto a = sem.acquire(live);
    ASSERT_TRUE(a.ok());
    RPCSemaphore::Releaser moved = std::move(a).value();
    EXPECT_EQ(sem.inUse(), 1);
    RPCSemaphore::Releaser other;
    other = std::move(moved);
    EXPECT_FALSE(moved.holds());
    EXPECT_TRUE(other.holds());
    EXPECT_EQ(sem.inUse(), 1);
  }
  EXPECT_EQ(sem.inUse(), 0);

  // Assigning over a releaser that holds a slot frees that slot.
  auto x = sem.acquire(live);
  auto y = sem.acquire(live);
  ASSERT_TRUE(x.ok() && y.ok());
  *x = std::move(*y);
  EXPECT_EQ(sem.inUse(), 1);
}

TEST(RpcSemaphore, EndedRequestGetsItsOwnErrorText) {
  RPCSemaphore sem;
  CancelSource src;
  src.cancel();
  auto r = sem.acquire(src.token());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "context canceled");
  EXPECT_EQ(sem.inUse(), 0);

  CancelSource expired(CancelToken{}, CancelToken::Clock::now() - 1s);
  auto e = sem.acquire(expired.token());
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message, "context deadline exceeded");
}

TEST(RpcSemaphore, ConcurrentAcquiresNeverHoldMoreThanCapacity) {
  RPCSemaphore sem(2);
  std::atomic<int> holding{0}, maxHolding{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto r = sem.acquire(CancelToken{});
        if (!r.ok()) continue;
        int now = ++holding;
        int seen = maxHolding.load();
        while (now > seen && !maxHolding.compare_exchange_weak(seen, now)) {
        }
        --holding;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(maxHolding.load(), 2);
  EXPECT_EQ(sem.inUse(), 0);
}

}  // namespace
}  // namespace tessivar
