/*
 * Pins down which nonces the replay cache accepts, refuses and forgets, using a clock that moves
 * only when a test advances it, so expiry edges can be hit to the nanosecond. Small scenarios fix
 * one rule each: uniqueness per peer, the moment of expiry, sweeping, and which entry is given up
 * when the cache is full. One test feeds the cache and a slow list-based model the same random
 * calls and wants equal answers after each step. Since accept both answers and inserts, the order
 * of the expectations matters: a call that succeeds changes the contents the later ones see.
 */
#include "daemon/channel/replay_cache.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "protocol/base64.h"
#include "tests/support/fake_clock.h"

namespace tessivar {
namespace {

using namespace std::chrono_literals;
using Nonce = std::array<uint8_t, 12>;

// Writes n big-endian into the last four bytes, so different numbers give different nonces: 5000
// is 0x1388 and ends in 00 00 13 88. The other bytes are the same for every n.
Nonce nonceOf(uint32_t n) {
  Nonce b{};
  b[0] = 0xA5;
  b[8] = uint8_t(n >> 24), b[9] = uint8_t(n >> 16), b[10] = uint8_t(n >> 8), b[11] = uint8_t(n);
  return b;
}

// In string order C comes before A and A before B. The eviction tests insert in another order, so
// a victim chosen by key order instead of by age shows up as a failure.
const std::string kPeerA = "0123456789abcdef0123456789abcdef";
const std::string kPeerB = "fedcba9876543210fedcba9876543210";
const std::string kPeerC = "00000000000000000000000000000000";

class ReplayCacheTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no test inherits another's time. As a
  // fixture member the clock also outlives the caches declared in the test bodies, which read it
  // through steadyFn.
  test::FakeClock clock;
};

TEST_F(ReplayCacheTest, SameNonceTwiceIsRefusedButAnotherPeerMayUseIt) {
  ReplayCache cache(10min, 4096, clock.steadyFn());
  EXPECT_TRUE(cache.accept(kPeerA, nonceOf(1)));
  EXPECT_FALSE(cache.accept(kPeerA, nonceOf(1)));
  EXPECT_TRUE(cache.accept(kPeerB, nonceOf(1)));
  EXPECT_FALSE(cache.accept(kPeerB, nonceOf(1)));
  EXPECT_TRUE(cache.accept(kPeerA, nonceOf(2)));
  EXPECT_EQ(cache.size(), 3u);
}

TEST_F(ReplayCacheTest, TwoTextualFormsOfOneNonceMeetTheSameEntry) {
  // The decoder skips CR and LF, so both texts carry the same 12 bytes.
  auto plain = protocol::base64Decode("AAECAwQFBgcICQoL");
  auto broken = protocol::base64Decode("AAECAwQF\r\nBgcICQoL\n");
  ASSERT_TRUE(plain && broken);
  ASSERT_EQ(plain->size(), 12u);
  ReplayCache cache(10min, 4096, clock.steadyFn());
  EXPECT_TRUE(cache.accept(kPeerA, *plain));
  EXPECT_FALSE(cache.accept(kPeerA, *broken));
  EXPECT_EQ(ReplayCache::replayKey(kPeerA, *broken), kPeerA + ":AAECAwQFBgcICQoL");
}

TEST_F(ReplayCacheTest, NonceIsRememberedUntilItsExpiryHasPassed) {
  ReplayCache cache(10min, 4096, clock.steadyFn());
  ASSERT_TRUE(cache.accept(kPeerA, nonceOf(1)));
  clock.advance(10min);
  EXPECT_FALSE(cache.accept(kPeerA, nonceOf(1))) << "expiry equal to now is still remembered";
  // The refusal just above must not have renewed the entry. Had it done so, one more nanosecond
  // would not be enough to free the nonce.
  clock.advance(1ns);
  EXPECT_TRUE(cache.accept(kPeerA, nonceOf(1)));
}

TEST_F(ReplayCacheTest, EveryCallSweepsExpiredEntriesOfAllPeers) {
  ReplayCache cache(10min, 4096, clock.steadyFn());
  ASSERT_TRUE(cache.accept(kPeerA, nonceOf(1)));
  ASSERT_TRUE(cache.accept(kPeerB, nonceOf(2)));
  clock.advance(5min);
  ASSERT_TRUE(cache.accept(kPeerB, nonceOf(3)));
  // The time is now 10 min + 1 ns. Nonces 1 and 2 expired a nanosecond ago, while nonce 3 expires
  // at 15 min. The call comes from a peer that owns none of them, so a sweep limited to the
  // caller's entries would leave four, not two.
  clock.advance(5min + 1ns);
  ASSERT_TRUE(cache.accept(kPeerC, nonceOf(4)));
  EXPECT_EQ(cache.size(), 2u) << "the two ten-minute-old entries went";
}

// Fills `cache` with `n` entries of `peer`, one millisecond apart, nonces first..first+n-1.
void fill(ReplayCache& cache, test::FakeClock& clock, const std::string& peer, uint32_t first,
          uint32_t n) {
  // An ASSERT in a void helper returns from the helper only; the calling test records the failure
  // and carries on. Filling 4096 entries moves the clock about 4.1 s, far below the ten-minute
  // lifetime, so none expire on the way.
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_TRUE(cache.accept(peer, nonceOf(first + i)));
    clock.advance(1ms);
  }
}

TEST_F(ReplayCacheTest, FullOfOnePeerANewNonceOfThatPeerEvictsItsOldest) {
  ReplayCache cache(10min, 4096, clock.steadyFn());
  fill(cache, clock, kPeerA, 0, 4096);
  ASSERT_TRUE(cache.accept(kPeerA, nonceOf(5000)));
  EXPECT_EQ(cache.size(), 4096u);
  // The two refusals must come before the accept of nonce 0. That accept finds the cache full
  // again and evicts nonce 1, so asked in the other order nonce 1 would no longer be remembered.
  EXPECT_FALSE(cache.accept(kPeerA, nonceOf(1))) << "the second oldest is still remembered";
  EXPECT_FALSE(cache.accept(kPeerA, nonceOf(4095)));
  EXPECT_TRUE(cache.accept(kPeerA, nonceOf(0))) << "the oldest was evicted";
}

TEST_F(ReplayCacheTest, FullOfOtherPeersANewPeerEvictsTheOldestOverall) {
  ReplayCache cache(10min, 4096, clock.steadyFn());
  // B's entries are older than C's, and C's identifier sorts first.
  fill(cache, clock, kPeerB, 0, 2048);
  fill(cache, clock, kPeerC, 10000, 2048);
  // A owns nothing yet, so there is no entry of its own to give up and the choice falls back to
  // the whole cache.
  ASSERT_TRUE(cache.accept(kPeerA, nonceOf(1)));
  EXPECT_EQ(cache.size(), 4096u);
  EXPECT_FALSE(cache.accept(kPeerC, nonceOf(10000)));
  EXPECT_FALSE(cache.accept(kPeerB, nonceOf(1)));
  EXPECT_TRUE(cache.accept(kPeerB, nonceOf(0))) << "B's first nonce was the oldest overall";
}

TEST_F(ReplayCacheTest, APeerWithEntriesEvictsItsOwnOldestNotTheOldestOverall) {
  ReplayCache cache(10min, 4, clock.steadyFn());
  ASSERT_TRUE(cache.accept(kPeerB, nonceOf(1)));  // oldest overall
  clock.advance(1s);
  ASSERT_TRUE(cache.accept(kPeerA, nonceOf(2)));  // A's oldest
  clock.advance(1s);
  ASSERT_TRUE(cache.accept(kPeerA, nonceOf(3)));
  clock.advance(1s);
  ASSERT_TRUE(cache.accept(kPeerB, nonceOf(4)));
  clock.advance(1s);
  // The cache holds B1, A2, A3 and B4 at this point. A2 has to go although B1 is a second older,
  // because a peer with entries pays for its own new one.
  ASSERT_TRUE(cache.accept(kPeerA, nonceOf(5)));
  EXPECT_EQ(cache.size(), 4u);
  EXPECT_FALSE(cache.accept(kPeerB, nonceOf(1)));
  EXPECT_FALSE(cache.accept(kPeerA, nonceOf(3)));
  EXPECT_TRUE(cache.accept(kPeerA, nonceOf(2)));
}

TEST_F(ReplayCacheTest, AmongEqualExpiriesTheFirstAcceptedGoes) {
  ReplayCache cache(10min, 3, clock.steadyFn());
  // The clock stands still: all three expire at the same moment.
  for (uint32_t n : {30u, 10u, 20u}) ASSERT_TRUE(cache.accept(kPeerB, nonceOf(n)));
  // Nonce 30 came first but is the largest of the three, so a tie broken by the lowest nonce would
  // drop 10 and fail the next line.
  ASSERT_TRUE(cache.accept(kPeerA, nonceOf(99)));
  EXPECT_FALSE(cache.accept(kPeerB, nonceOf(10)));
  EXPECT_FALSE(cache.accept(kPeerB, nonceOf(20)));
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_TRUE(cache.accept(kPeerB, nonceOf(30))) << "the first accepted of the three went";
}

TEST_F(ReplayCacheTest, PeerEvictionFollowsTheKeyPrefix) {
  // Identifiers are hexadecimal in practice; with a colon in one, the entries
  // whose key begins with "<id>:" are the ones a peer's eviction may take.
  ReplayCache cache(10min, 3, clock.steadyFn());
  ASSERT_TRUE(cache.accept("x", nonceOf(1)));  // oldest overall, another peer
  clock.advance(1s);
  ASSERT_TRUE(cache.accept("p:q", nonceOf(2)));  // key "p:q:..." begins with "p:"
  clock.advance(1s);
  ASSERT_TRUE(cache.accept("p", nonceOf(3)));
  clock.advance(1s);
  // The cache is full, and both p's nonce 3 and the entry of p:q begin with "p:". The latter
  // expires a second earlier, so it is the one taken, not x's still older entry.
  ASSERT_TRUE(cache.accept("p", nonceOf(4)));
  EXPECT_FALSE(cache.accept("x", nonceOf(1)));
  EXPECT_FALSE(cache.accept("p", nonceOf(3)));
  EXPECT_TRUE(cache.accept("p:q", nonceOf(2))) << "p:q's entry counted as p's earliest";
}

// The cache as the plain algorithm states it: walk every entry to sweep and
// to find eviction victims; among equal expiries the earliest accepted goes.
class WalkingModel {
 public:
  WalkingModel(std::chrono::nanoseconds ttl, size_t limit) : ttl_(ttl), limit_(limit) {}
  // Follows the order sweep, duplicate check, eviction, insert. A duplicate returns before
  // eviction, so a refused nonce never costs another entry its place. The limit has no special
  // value here: 0 would not mean unlimited, so the model fits only caches with a positive limit.
  bool accept(const std::string& peer, const Nonce& nonce, ReplayCache::TimePoint now) {
    std::string key = ReplayCache::replayKey(peer, nonce);
    // Strictly less: an entry whose expiry equals now stays and still blocks its nonce.
    std::erase_if(items_, [&](const Item& it) { return it.expiry < now; });
    for (const auto& it : items_) {
      if (it.key == key) return false;
    }
    if (items_.size() >= limit_) {
      eraseEarliest([&](const Item& it) { return it.key.starts_with(peer + ":"); });
      // Still full only when the peer had no entry to give up, so at most one entry goes per
      // insert.
      if (items_.size() >= limit_) eraseEarliest([](const Item&) { return true; });
    }
    items_.push_back({key, now + ttl_});
    return true;
  }
  size_t size() const { return items_.size(); }

 private:
  struct Item {
    std::string key;
    ReplayCache::TimePoint expiry;
  };
  template <class Pred>
  void eraseEarliest(Pred pred) {
    auto best = items_.end();
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      // The strict comparison keeps the first of several equal expiries, and items_ is in order of
      // acceptance, so the earliest accepted wins the tie.
      if (pred(*it) && (best == items_.end() || it->expiry < best->expiry)) best = it;
    }
    if (best != items_.end()) items_.erase(best);
  }
  std::chrono::nanoseconds ttl_;
  size_t limit_;
  std::vector<Item> items_;  // in order of acceptance
};

TEST_F(ReplayCacheTest, AgreesWithTheWalkingAlgorithmOnRandomTraffic) {
  const std::vector<std::string> peers = {kPeerA, kPeerB, kPeerC, "p", "p:q"};
  // The fixed seed makes a reported step reproducible: the standard defines the exact sequence of
  // mt19937.
  std::mt19937 rng(20240611);
  // Five peers times 40 nonces give 200 possible keys for 16 places, so repeats and evictions both
  // occur often.
  ReplayCache cache(10s, 16, clock.steadyFn());
  WalkingModel model(10s, 16);
  for (int step = 0; step < 20000; ++step) {
    const std::string& peer = peers[rng() % peers.size()];
    Nonce nonce = nonceOf(rng() % 40);
    bool got = cache.accept(peer, nonce);
    bool want = model.accept(peer, nonce, clock.steady());
    // Stops at the first difference, because the two states have then diverged and later
    // mismatches would say nothing new.
    ASSERT_EQ(got, want) << "step " << step;
    ASSERT_EQ(cache.size(), model.size()) << "step " << step;
    // Often no time passes, so equal expiries are common.
    uint32_t r = rng() % 10;
    if (r < 3) clock.advance(std::chrono::milliseconds(rng() % 2000));
  }
}

TEST_F(ReplayCacheTest, NoLimitKeepsEverything) {
  // Zero and negative limits both switch the cap off. With the clock standing still nothing
  // expires either, so all 5000 entries must remain.
  for (int limit : {0, -5}) {
    ReplayCache cache(10min, limit, clock.steadyFn());
    for (uint32_t i = 0; i < 5000; ++i) ASSERT_TRUE(cache.accept(kPeerA, nonceOf(i)));
    EXPECT_EQ(cache.size(), 5000u);
    EXPECT_FALSE(cache.accept(kPeerA, nonceOf(0)));
  }
}

}  // namespace
}  // namespace tessivar
