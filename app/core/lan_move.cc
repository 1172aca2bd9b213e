#include "app/core/lan_move.h"

namespace tessivar::app {

LANMoveDetector::LANMoveDetector(Scheduler& scheduler, std::function<Address()> look,
                                 std::function<void(const Move&)> moved,
                                 std::chrono::milliseconds settle)
    : scheduler_(scheduler),
      look_(std::move(look)),
      moved_(std::move(moved)),
      settle_(settle),
      alive_(std::make_shared<LANMoveDetector*>(this)) {}

LANMoveDetector::~LANMoveDetector() {
  cancelPending();
}

void LANMoveDetector::cancelPending() {
  if (pending_) pending_->cancel();
  pending_.reset();
  candidate_.reset();
}

void LANMoveDetector::settle(Address address) {
  cancelPending();
  known_ = true;
  settled_ = std::move(address);
}

void LANMoveDetector::look() {
  Address now = look_();
  if (!known_) {
    settle(std::move(now));
    return;
  }
  if (now == settled_) {
    // Back where it was before the settle time ran out: a flap.
    cancelPending();
    return;
  }
  // The same new address again: the wait already running goes on.
  if (pending_ && now == candidate_) return;
  cancelPending();
  candidate_ = std::move(now);
  std::weak_ptr<LANMoveDetector*> alive = alive_;
  pending_ = scheduler_.schedule(settle_, [alive] {
    if (auto self = alive.lock()) (*self)->check();
  });
}

void LANMoveDetector::check() {
  pending_.reset();
  Address now = look_();
  if (now == settled_) {
    candidate_.reset();
    return;
  }
  if (now != candidate_) {
    // Changed again meanwhile: that address waits out the settle time in turn.
    look();
    return;
  }
  candidate_.reset();
  Move move{settled_, now};
  settled_ = std::move(now);
  moved_(move);
}

std::string describeMove(const LANMoveDetector::Move& move) {
  auto name = [](const LANMoveDetector::Address& a) {
    return a ? *a : std::string("no LAN address");
  };
  return "from " + name(move.from) + " to " + name(move.to);
}

}  // namespace tessivar::app
