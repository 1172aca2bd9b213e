#include "daemon/startup/startup_events.h"

#include "protocol/event_table.h"
#include "protocol/version.h"

namespace tessivar {

void recordCompanionStarted(DaemonState& state) {
  protocol::JSON payload = protocol::JSON::object();
  payload["version"] = kDaemonVersion;
  state.recordEvent(CancelToken(), protocol::event_kind::kCompanionStarted, "info",
                    "Companion daemon started", payload);
}

}  // namespace tessivar
