// Channel keys already derived, one per peer met since start-up. Never
// persisted, never expired: an entry lives until `remove` (a peer revoked
// itself) or the end of the process. Keys are copied in and out, so callers
// never share the stored buffer, and every key the cache drops is wiped.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "protocol/crypto.h"

namespace tessivar {

class SharedKeyCache {
 public:
  SharedKeyCache() = default;
  ~SharedKeyCache();
  SharedKeyCache(const SharedKeyCache&) = delete;
  SharedKeyCache& operator=(const SharedKeyCache&) = delete;

  // A copy of the key stored for `id`.
  std::optional<protocol::Key32> get(std::string_view id) const;
  // Stores a copy of `key` under `id`, replacing (and wiping) any earlier one.
  void put(const std::string& id, const protocol::Key32& key);
  // Drops and wipes the key of `id`, if any.
  void remove(std::string_view id);

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, protocol::Key32, std::less<>> keys_;
};

}  // namespace tessivar
