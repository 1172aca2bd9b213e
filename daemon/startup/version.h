// The daemon's version text.
#pragma once

namespace tessivar {
// The daemon's version, reported by /healthz, health, capabilities.get, the
// companion.started event and the DNS-SD TXT record.
inline constexpr const char* kDaemonVersion = "0.3";
}  // namespace tessivar
