// Random (version 4) UUIDs in canonical lower-case 36-character form, from
// the secure random source.
#pragma once

#include <string>

#include "protocol/result.h"

namespace tessivar {

// "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx"
Result<std::string> newUUIDv4();

}  // namespace tessivar
