#include "base/hardware_addr.h"

#include <algorithm>

#include "base/text.h"

namespace tessivar {

std::string formatHardwareAddr(std::span<const uint8_t> bytes) {
  if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; })) return {};
  std::string out;
  out.reserve(bytes.size() * 3);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out.push_back(':');
    out.push_back(kHexDigits[bytes[i] >> 4]);
    out.push_back(kHexDigits[bytes[i] & 0x0F]);
  }
  return out;
}

std::optional<std::vector<uint8_t>> parseHardwareAddr(std::string_view text) {
  std::vector<uint8_t> out;
  char separator = 0;
  size_t i = 0;
  while (true) {
    size_t digits = 0;
    int value = 0;
    while (i < text.size() && digits < 3) {
      int d = hexDigitValue(text[i]);
      if (d < 0) break;
      value = value * 16 + d;
      ++digits;
      ++i;
    }
    if (digits == 0 || digits > 2) return std::nullopt;
    out.push_back(static_cast<uint8_t>(value));
    if (i == text.size()) break;
    char c = text[i];
    if (c != ':' && c != '-') return std::nullopt;
    if (separator != 0 && c != separator) return std::nullopt;
    separator = c;
    if (++i == text.size()) return std::nullopt;  // a trailing separator
  }
  if (out.size() < 2) return std::nullopt;
  return out;
}

std::string paddedHardwareAddr(std::string_view text) {
  auto bytes = parseHardwareAddr(text);
  return bytes ? formatHardwareAddr(*bytes) : std::string();
}

}  // namespace tessivar
