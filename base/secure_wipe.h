// Wiping secret buffers (keys, decoded key text) before their memory is
// freed or reused, in a way the compiler cannot drop as a dead store: memset
// called through a volatile function pointer, the method OpenSSL's own
// cleanse uses on most systems. Hand-written so that the libraries without
// cryptography (file reading, base64) wipe without linking OpenSSL.
#pragma once

#include <cstddef>

namespace tessivar {

void secureWipe(void* p, size_t n);
template <class C>
void secureWipe(C& c) {
  if (!c.empty()) secureWipe(c.data(), c.size() * sizeof(c[0]));
}

}  // namespace tessivar
