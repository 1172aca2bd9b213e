// Standard base64 (RFC 4648 alphabet, '=' padding required) with the exact
// acceptance rules phones rely on: the URL-safe alphabet and missing padding
// are refused; CR and LF anywhere are skipped, as the reference decoder does.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessivar::protocol {

std::string base64Encode(std::span<const uint8_t> data);
std::string base64Encode(std::string_view data);

// nullopt when the text is not standard padded base64.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

}  // namespace tessivar::protocol
