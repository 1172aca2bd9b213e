// Following the LAN address: when the address that localIPv4 gives differs
// from the one the daemon was started with and has stayed different for about
// a second, the daemon has to move (a restart binds, advertises and writes the
// pairing-code file for the new address). A Wi-Fi roam or a suspend and resume
// can drop and restore an address within that second: a flap back to the same
// address moves nothing. An address that goes away is a move too (to none: the
// daemon's own fallback is loopback), and so is one that comes back.
//
// Pure policy: the look at the address and the timer are injected, so the
// tray app (with its main-thread timers) and tessivard-follow (with its poll
// loop) share it, and tests drive it with a clock they move by hand.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/scheduling.h"

namespace tessivar::app {

class LANMoveDetector {
 public:
  using Address = std::optional<std::string>;
  struct Move {
    Address from;
    Address to;
  };
  // How long a new address must hold before it counts.
  static constexpr std::chrono::milliseconds settleTime{1000};
  // How often to look where the system sends no notice of changes.
  static constexpr std::chrono::milliseconds periodicLook{5000};

  LANMoveDetector(Scheduler& scheduler, std::function<Address()> look,
                  std::function<void(const Move&)> moved,
                  std::chrono::milliseconds settle = settleTime);
  ~LANMoveDetector();
  LANMoveDetector(const LANMoveDetector&) = delete;
  LANMoveDetector& operator=(const LANMoveDetector&) = delete;

  // The daemon now runs with `address`: it is what later looks compare with,
  // and a move that was about to be reported is dropped.
  void settle(Address address);
  // The addresses may have changed: looks now. The first look before any
  // settle only takes the address as it is.
  void look();

  const Address& settled() const { return settled_; }
  // A different address has been seen and is waiting out the settle time.
  bool pending() const { return pending_ != nullptr; }

 private:
  void check();
  void cancelPending();

  Scheduler& scheduler_;
  std::function<Address()> look_;
  std::function<void(const Move&)> moved_;
  const std::chrono::milliseconds settle_;
  bool known_ = false;
  Address settled_;
  Address candidate_;
  std::shared_ptr<PendingTask> pending_;
  // Tasks hold this weakly: once the detector is gone they do nothing.
  std::shared_ptr<LANMoveDetector*> alive_;
};

// "from 10.98.13.2 to 10.98.14.2", "from 10.98.13.2 to no LAN address"
// (the daemon then listens on loopback), "from no LAN address to 10.98.13.2".
std::string describeMove(const LANMoveDetector::Move& move);

}  // namespace tessivar::app
