// Link-layer (hardware) addresses as text: two lower-case hexadecimal digits
// per byte joined by ":", and the reading of the forms other tools print
// (neighbour tables leave groups of one digit unpadded: "0:1b:63:a:b:c").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessivar {

// Empty for no bytes and for an all-zero address (loopback has one), which
// counts as none.
std::string formatHardwareAddr(std::span<const uint8_t> bytes);

// The bytes of an address written as groups of one or two hexadecimal digits
// (either case) between ":" or "-" (one separator throughout), at least two
// of them; nullopt for anything else, an empty text included.
std::optional<std::vector<uint8_t>> parseHardwareAddr(std::string_view text);

// The address in the form formatHardwareAddr writes ("00:1b:63:0a:0b:0c"),
// or empty when `text` is not an address or is all zero.
std::string paddedHardwareAddr(std::string_view text);

}  // namespace tessivar
