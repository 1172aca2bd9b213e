// Hand-written: OpenSSL's decoders accept blanks, missing padding and other
// slack that the wire format refuses, so the codec is small and explicit here.
#include "protocol/base64.h"

#include <array>

#include "base/secure_wipe.h"

namespace tessivar::protocol {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kAlphabet at compile time. Bytes outside the alphabet keep -1, and that includes '=', so
// padding in a wrong place is refused like any foreign character. The casts to uint8_t keep the
// index from going negative where char is signed.
constexpr std::array<int8_t, 256> makeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kDecode = makeDecodeTable();

}  // namespace

std::string base64Encode(std::span<const uint8_t> data) {
  std::string out;
  // Four characters per started group of three: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  size_t rest = data.size() - i;
  // One byte fills two characters, 6 bits and then 2 bits followed by zeros: 0x4D gives indexes 19
  // and 16, so "TQ==".
  if (rest == 1) {
    uint32_t v = uint32_t(data[i]) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::string base64Encode(std::string_view data) {
  return base64Encode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
  // Gather the significant characters (CR and LF are skipped). The copy and
  // a partial result are wiped before they are freed: keys pass through here.
  std::string clean;
  // Reserving the upper bound keeps push_back from moving the text and leaving an unwiped copy
  // behind; the same holds for `out` below.
  clean.reserve(text.size());
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    clean.push_back(c);
  }
  std::vector<uint8_t> out;
  auto refuse = [&]() -> std::optional<std::vector<uint8_t>> {
    secureWipe(clean);
    secureWipe(out);
    return std::nullopt;
  };
  // Counted after line breaks are gone. Empty text passes and decodes to an empty vector, not to
  // nullopt.
  if (clean.size() % 4 != 0) return refuse();
  out.reserve(clean.size() / 4 * 3);
  for (size_t i = 0; i < clean.size(); i += 4) {
    bool last = i + 4 == clean.size();
    int pad = 0;
    // Only the final group may be padded, by at most two characters; in "T===" the second
    // character is still looked up and refused.
    if (last) {
      if (clean[i + 3] == '=') pad = 1;
      if (pad == 1 && clean[i + 2] == '=') pad = 2;
    }
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (k >= 4 - pad) {
        // Padding shifts in zero bits so the real bytes stay aligned: "TQ==" makes 0x4D0000, of
        // which one byte is kept.
        v <<= 6;
        continue;
      }
      int8_t d = kDecode[static_cast<uint8_t>(clean[i + k])];
      if (d < 0) return refuse();
      v = (v << 6) | uint32_t(d);
    }
    out.push_back(uint8_t(v >> 16));
    if (pad < 2) out.push_back(uint8_t(v >> 8));
    if (pad < 1) out.push_back(uint8_t(v));
  }
  secureWipe(clean);
  return out;
}

}  // namespace tessivar::protocol
