#include "daemon/startup/startup_events.h"

#include "protocol/version.h"

namespace tessivar {

void recordCompanionStarted(DaemonState& state) {
  protocol::JSON payload = protocol::JSON::object();
  payload["version"] = kDaemonVersion;
  state.recordEvent(CancelToken(), "companion.started", "info", "Companion daemon started",
                    payload);
}

}  // namespace tessivar
