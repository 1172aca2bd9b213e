// The system's host name (the name the LAN address and DNS-SD labels start
// from) and its first label (the local host name the companion app shows).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessivar::platform {

// The host name as the system gives it; nullopt when it cannot be read or is empty.
std::optional<std::string> systemHostName();

// The first label of `hostName`: everything up to the first dot
// ("studio.example.com" gives "studio"); nullopt when that is empty.
std::optional<std::string> firstHostLabel(std::string_view hostName);

// firstHostLabel of systemHostName(); nullopt when there is no host name.
std::optional<std::string> localHostLabel();

}  // namespace tessivar::platform
