#include "base/secure_wipe.h"

#include <cstring>

namespace tessivar {
namespace {

// Read through a volatile object, so the compiler cannot know it is memset
// and must make the call.
void* (*const volatile wipeBytes)(void*, int, size_t) = std::memset;

}  // namespace

void secureWipe(void* p, size_t n) {
  if (p != nullptr && n > 0) wipeBytes(p, 0, n);
}

}  // namespace tessivar
