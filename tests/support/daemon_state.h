// A daemon state for tests, built by makeDaemonState exactly as start-up
// builds it, on a configuration folder of its own.
#pragma once

#include <functional>
#include <memory>

#include "daemon/state/daemon_state.h"
#include "tests/support/support.h"

namespace tessivar::test {

class TestDaemonState {
 public:
  // `adjust` changes the options (the configuration folder is already set);
  // `capture` is the backend (by default the ordinary build's).
  explicit TestDaemonState(
      const std::function<void(tessivar::protocol::DaemonOptions&)>& adjust = {},
      std::unique_ptr<CaptureBackend> capture = nullptr);

  DaemonState& operator*() const { return *state_; }
  DaemonState* operator->() const { return state_.get(); }
  const TempDir& dir() const { return dir_; }
  const tessivar::protocol::DaemonOptions& options() const { return options_; }

 private:
  TempDir dir_;
  tessivar::protocol::DaemonOptions options_;
  std::unique_ptr<DaemonState> state_;
};

}  // namespace tessivar::test
