// Small text helpers with the exact forms the daemon's messages use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessivar {

// Lower-case hexadecimal digits by value.
inline constexpr char kHexDigits[] = "0123456789abcdef";

// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A string in double quotes with escapes, as "%q" prints it: printable
// characters stay, \" \\ \a \b \f \n \r \t \v, other control bytes and
// invalid UTF-8 as \xNN, other non-printable runes (controls, format
// characters, non-ASCII spaces, private use) as \uNNNN or \UNNNNNNNN.
std::string quoteGo(std::string_view s);

// Decodes the UTF-8 sequence at s[i] into `cp`; its length in bytes, or 0
// when the bytes there are not a complete, valid (shortest, non-surrogate) encoding.
size_t decodeUTF8(std::string_view s, size_t i, uint32_t& cp);

// Equal when they differ only in the case of ASCII letters.
bool asciiEqualFold(std::string_view a, std::string_view b);

// ASCII blanks (space, tab, CR, LF) trimmed from both ends.
std::string_view trimSpace(std::string_view s);

}  // namespace tessivar
