#include "daemon/channel/replay_cache.h"

#include "protocol/base64.h"

namespace tessivar {

ReplayCache::ReplayCache(std::chrono::nanoseconds ttl, int limit, NowFn now)
    : ttl_(ttl), limit_(limit), now_(std::move(now)) {}

std::string ReplayCache::replayKey(std::string_view peerID, std::span<const uint8_t> nonce) {
  std::string key(peerID);
  key.push_back(':');
  key += protocol::base64Encode(nonce);
  return key;
}

size_t ReplayCache::size() const {
  std::lock_guard lk(mu_);
  return items_.size();
}

void ReplayCache::removeLocked(Items::iterator it) {
  const Order order = it->second.order;
  byExpiry_.erase(order);
  if (auto g = byPeer_.find(it->second.peer); g != byPeer_.end()) {
    g->second.erase(order);
    if (g->second.empty()) byPeer_.erase(g);
  }
  items_.erase(it);
}

void ReplayCache::removeLocked(const Order& order) {
  auto e = byExpiry_.find(order);
  if (e == byExpiry_.end()) return;
  removeLocked(items_.find(*e->second));
}

const ReplayCache::Order* ReplayCache::earliestOfPeerLocked(std::string_view peerID) const {
  // Keys beginning with "<peerID>:" are this peer's own, and those of any
  // peer whose identifier itself begins with "<peerID>:" (base64 holds no
  // colon, so no other key can match). Identifiers are hexadecimal, so the
  // second group is empty in practice; it is honoured all the same.
  const Order* best = nullptr;
  auto consider = [&](const std::set<Order>& orders) {
    if (!orders.empty() && (best == nullptr || *orders.begin() < *best)) best = &*orders.begin();
  };
  if (auto g = byPeer_.find(peerID); g != byPeer_.end()) consider(g->second);
  std::string lo(peerID), hi(peerID);
  lo.push_back(':');
  hi.push_back(':' + 1);
  for (auto g = byPeer_.lower_bound(lo); g != byPeer_.end() && g->first < hi; ++g) {
    consider(g->second);
  }
  return best;
}

bool ReplayCache::accept(std::string_view peerID, std::span<const uint8_t> nonce) {
  const TimePoint now = now_();
  std::string key = replayKey(peerID, nonce);
  std::lock_guard lk(mu_);

  // Sweep: everything that expired before now.
  while (!byExpiry_.empty() && byExpiry_.begin()->first.expiry < now) {
    removeLocked(items_.find(*byExpiry_.begin()->second));
  }

  if (items_.contains(key)) return false;

  if (limit_ > 0 && items_.size() >= static_cast<size_t>(limit_)) {
    if (const Order* own = earliestOfPeerLocked(peerID)) removeLocked(Order(*own));
    if (items_.size() >= static_cast<size_t>(limit_) && !byExpiry_.empty()) {
      removeLocked(Order(byExpiry_.begin()->first));
    }
  }

  const Order order{now + ttl_, nextSeq_++};
  auto [it, inserted] = items_.emplace(std::move(key), Entry{order, std::string(peerID)});
  byExpiry_.emplace(order, &it->first);
  auto g = byPeer_.find(peerID);
  if (g == byPeer_.end()) g = byPeer_.emplace(std::string(peerID), std::set<Order>{}).first;
  g->second.insert(order);
  return true;
}

}  // namespace tessivar
