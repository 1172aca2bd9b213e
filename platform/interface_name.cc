#include <net/if.h>

#include <cstdint>

#include "platform/interfaces.h"

namespace tessivar::platform {

std::string interfaceName(int64_t index) {
  if (index <= 0 || index > UINT32_MAX) return {};
  char buf[IF_NAMESIZE] = {};
  if (::if_indextoname(static_cast<unsigned>(index), buf) == nullptr) return {};
  return buf;
}

}  // namespace tessivar::platform
