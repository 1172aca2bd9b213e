// One budget of buffered bytes for every request body the server is waiting
// for, across all connections. A body is charged its declared length (at
// most its route's limit) while it arrives and given back once its request
// is done. Bodies of at most `smallBodyBytes` may use the whole budget,
// larger ones three quarters of it, so that slow large uploads cannot starve
// small calls.
#pragma once

#include <atomic>
#include <cstddef>

namespace tessivar {

class BodyBudget {
 public:
  BodyBudget(size_t budget, size_t smallBodyBytes) : budget_(budget), small_(smallBodyBytes) {}

  // Takes `n` bytes; false when they do not fit.
  bool take(size_t n);
  void give(size_t n) { used_.fetch_sub(n); }

 private:
  const size_t budget_;
  const size_t small_;
  std::atomic<size_t> used_{0};
};

}  // namespace tessivar
