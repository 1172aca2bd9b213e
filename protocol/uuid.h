// Random (version 4) UUIDs in canonical lower-case 36-character form, from
// the secure random source. Hand-written: setting two fields of 16 random
// bytes and printing them in hex is all it takes, and none of the libraries
// the daemon links offers it.
#pragma once

#include <string>

#include "base/result.h"

namespace tessivar::protocol {

// "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx"
Result<std::string> newUUIDv4();

}  // namespace tessivar::protocol
