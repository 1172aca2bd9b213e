// The system's host name (the name the LAN address and DNS-SD labels start from).
#pragma once

#include <optional>
#include <string>

namespace tessivar::platform {

// The host name as the system gives it; nullopt when it cannot be read or is empty.
std::optional<std::string> systemHostName();

}  // namespace tessivar::platform
