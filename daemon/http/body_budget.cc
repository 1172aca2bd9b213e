/*
 * Charges request bodies to one atomic counter, without a lock.
 */
#include "daemon/http/body_budget.h"

namespace tessivar {

bool BodyBudget::take(size_t n) {
  const size_t cap = n > small_ ? budget_ - budget_ / 4 : budget_;
  size_t cur = used_.load();
  do {
    // With budget 100, a large body of 30 is refused once 45 is exceeded; subtracting avoids
    // overflow in cur + n.
    if (n > cap || cur > cap - n) return false;
  } while (!used_.compare_exchange_weak(cur, cur + n));
  return true;
}

}  // namespace tessivar
