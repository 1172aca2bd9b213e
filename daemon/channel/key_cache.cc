/*
 * Lookups share the lock and copy the key out; storing and removing hold it exclusively, so no
 * reader sees a half-written key.
 */
#include "daemon/channel/key_cache.h"

#include <mutex>

namespace tessivar {

SharedKeyCache::~SharedKeyCache() {
  for (auto& [id, key] : keys_) secureWipe(key);
}

std::optional<protocol::Key32> SharedKeyCache::get(std::string_view id) const {
  std::shared_lock lock(mu_);
  auto it = keys_.find(id);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

void SharedKeyCache::put(const std::string& id, const protocol::Key32& key) {
  std::unique_lock lock(mu_);
  auto& slot = keys_[id];
  secureWipe(slot);
  slot = key;
}

void SharedKeyCache::remove(std::string_view id) {
  std::unique_lock lock(mu_);
  auto it = keys_.find(id);
  if (it == keys_.end()) return;
  // Erasing frees the node without clearing it, so the wipe has to come first.
  secureWipe(it->second);
  keys_.erase(it);
}

}  // namespace tessivar
