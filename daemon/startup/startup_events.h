// The companion.started event that start-up records.
#pragma once

#include "daemon/state/daemon_state.h"

namespace tessivar {
// Records companion.started (global, "info", the daemon's version as payload);
// a failure is logged by the event store and start-up goes on.
void recordCompanionStarted(DaemonState& state);
}  // namespace tessivar
