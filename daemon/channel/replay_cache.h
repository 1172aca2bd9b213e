// The replay cache: nonces already accepted on the RPC channel, per peer,
// remembered for a while so that a captured envelope cannot be sent again.
//
// Besides the map from replay key to expiry it keeps two ordered indexes (all
// entries by expiry, and each peer's entries by expiry), so the sweep of
// expired entries and both evictions cost O(log n) per entry touched instead
// of a walk over the whole cache; the outcome is the same as the walk's.
// Entries with equal expiries go in the order they were accepted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessivar {

class ReplayCache {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using NowFn = std::function<TimePoint()>;

  // Remembers each nonce for `ttl`; keeps at most `limit` entries (0 or less:
  // no limit). `now` is the clock (tests drive their own).
  ReplayCache(std::chrono::nanoseconds ttl, int limit, NowFn now = Clock::now);

  ReplayCache(const ReplayCache&) = delete;
  ReplayCache& operator=(const ReplayCache&) = delete;

  // True when `nonce` (the decoded bytes) is new for `peerID`; it is then
  // remembered. False when it was seen and is still remembered.
  bool accept(std::string_view peerID, std::span<const uint8_t> nonce);

  size_t size() const;

  // "<peerID>:<standard base64 of the nonce bytes>"
  static std::string replayKey(std::string_view peerID, std::span<const uint8_t> nonce);

 private:
  // Position in expiry order; `seq` orders equal expiries by acceptance.
  struct Order {
    TimePoint expiry;
    uint64_t seq = 0;
    auto operator<=>(const Order&) const = default;
  };
  struct Entry {
    Order order;
    std::string peer;
  };
  using Items = std::unordered_map<std::string, Entry>;

  void removeLocked(Items::iterator it);
  void removeLocked(const Order& order);
  // The earliest entry whose replay key begins with "<peerID>:", if any.
  const Order* earliestOfPeerLocked(std::string_view peerID) const;

  const std::chrono::nanoseconds ttl_;
  const int limit_;
  const NowFn now_;

  mutable std::mutex mu_;
  Items items_;
  // Every entry by expiry; the value points at the key inside `items_`
  // (element addresses of an unordered_map are stable).
  std::map<Order, const std::string*> byExpiry_;
  // Each peer's entries by expiry.
  std::map<std::string, std::set<Order>, std::less<>> byPeer_;
  uint64_t nextSeq_ = 0;
};

}  // namespace tessivar
