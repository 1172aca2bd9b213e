#include "protocol/uuid.h"

#include <array>
#include <cstdint>

#include "base/text.h"
#include "protocol/crypto.h"

namespace tessivar::protocol {

Result<std::string> newUUIDv4() {
  std::array<uint8_t, 16> b{};
  if (auto st = randomBytes(b); !st) return st.error().wrap("uuid");
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHexDigits[b[i] >> 4]);
    s.push_back(kHexDigits[b[i] & 0x0F]);
  }
  return s;
}

}  // namespace tessivar::protocol
