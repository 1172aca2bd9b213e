// The run context: ends at the first SIGINT or SIGTERM. Call
// `blockShutdownSignals` before any thread starts so that only the waiting
// thread receives them.
#pragma once

#include "base/cancel.h"

namespace tessivar {

void blockShutdownSignals();
// Waits (on its own thread) for SIGINT or SIGTERM and then cancels `run`.
void watchShutdownSignals(CancelSource& run);

}  // namespace tessivar
