#include "daemon/startup/startup_events.h"

#include "daemon/startup/version.h"

namespace tessivar {

void recordCompanionStarted(daemonState& state) {
  protocol::Json payload = protocol::Json::object();
  payload["version"] = kDaemonVersion;
  state.recordEvent(CancelToken(), "companion.started", "info", "Companion daemon started",
                    payload);
}

}  // namespace tessivar
