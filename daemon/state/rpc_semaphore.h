// The two slots for expensive RPC methods (scans, traces, captures), shared
// by every peer. Taking a slot never waits: a call that finds both slots in
// use is refused at once.
#pragma once

#include <atomic>

#include "base/cancel.h"
#include "base/result.h"

namespace tessivar {

class RPCSemaphore {
 public:
  // Frees its slot once: on release() or at destruction, whichever is first.
  // Must not outlive the semaphore.
  class Releaser {
   public:
    Releaser() = default;
    Releaser(Releaser&& o) noexcept : sem_(o.sem_) { o.sem_ = nullptr; }
    Releaser& operator=(Releaser&& o) noexcept;
    Releaser(const Releaser&) = delete;
    Releaser& operator=(const Releaser&) = delete;
    ~Releaser() { release(); }

    void release();
    // True while this releaser still holds a slot.
    bool holds() const { return sem_ != nullptr; }

   private:
    friend class RPCSemaphore;
    explicit Releaser(RPCSemaphore* sem) : sem_(sem) {}
    RPCSemaphore* sem_ = nullptr;
  };

  explicit RPCSemaphore(int capacity = 2) : capacity_(capacity) {}
  RPCSemaphore(const RPCSemaphore&) = delete;
  RPCSemaphore& operator=(const RPCSemaphore&) = delete;

  // A slot, or the error "too many expensive RPCs in flight" when all are in
  // use, or the token's own error text when the request has already ended.
  Result<Releaser> acquire(const CancelToken& ctx);

  int inUse() const { return used_.load(); }
  int capacity() const { return capacity_; }

 private:
  const int capacity_;
  std::atomic<int> used_{0};
};

}  // namespace tessivar
