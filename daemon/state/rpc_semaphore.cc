/*
 * Slots are counted in one atomic: acquire raises it by compare-and-swap, and the Releaser it
 * hands out lowers it once, so no lock is held.
 */
#include "daemon/state/rpc_semaphore.h"

namespace tessivar {

RPCSemaphore::Releaser& RPCSemaphore::Releaser::operator=(Releaser&& o) noexcept {
  if (this != &o) {
    release();
    sem_ = o.sem_;
    o.sem_ = nullptr;
  }
  return *this;
}

void RPCSemaphore::Releaser::release() {
  if (sem_ != nullptr) {
    sem_->used_.fetch_sub(1);
    sem_ = nullptr;
  }
}

Result<RPCSemaphore::Releaser> RPCSemaphore::acquire(const CancelToken& ctx) {
  if (ctx.cancelled()) return Error(ctx.errorText());
  int used = used_.load();
  // A failed exchange reloads `used`, so the bound is checked again before each retry.
  while (used < capacity_) {
    if (used_.compare_exchange_weak(used, used + 1)) return Releaser(this);
  }
  return Error("too many expensive RPCs in flight");
}

}  // namespace tessivar
