// Where the daemon listens: `-addr lan` resolution, the all-interfaces guard
// and the loopback-only test.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace tessivar {

struct BindResolution {
  std::string address;
  bool fellBackToLoopback = false;  // `-addr lan` without a LAN IPv4
};

// "lan" → the LAN IPv4 from `lanIPv4`, or 127.0.0.1 when there is none;
// anything else unchanged.
BindResolution resolveBindAddress(const std::string& addr,
                                  const std::function<std::optional<std::string>()>& lanIPv4);

// Refuses "", "0.0.0.0" and "::" unless `unsafeAllInterfaces`.
Status checkAllInterfacesGuard(const std::string& resolved, bool unsafeAllInterfaces);

// "localhost" exactly, or an IP literal in 127.0.0.0/8 or ::1.
bool isLoopbackBind(const std::string& address);

}  // namespace tessivar
