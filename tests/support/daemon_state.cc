#include "tests/support/daemon_state.h"

#include <stdexcept>

namespace tessivar::test {

TestDaemonState::TestDaemonState(
    const std::function<void(tessivar::protocol::DaemonOptions&)>& adjust,
    std::unique_ptr<CaptureBackend> capture) {
  options_.config = (dir_ / "config").string();
  if (adjust) adjust(options_);
  auto identity = loadDaemonIdentity(options_);
  if (!identity) throw std::runtime_error(identity.error().message);
  auto state = makeDaemonState(options_, std::move(*identity),
                               capture ? std::move(capture) : makeUnavailableCaptureBackend());
  if (!state) throw std::runtime_error(state.error().message);
  state_ = std::move(*state);
}

}  // namespace tessivar::test
