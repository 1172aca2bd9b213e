// Parsers for the text that the BSD/macOS tools `arp -an` and `ndp -an`
// print, one neighbour per usable line, in line order. Lines that yield no
// valid address are skipped silently. The regular expressions are RE2,
// compiled once on first use. Pure text work, built on every system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/neighbors.h"

namespace tessivar::platform::macos {

// Entries of `arp -an` output (IPv4).
std::vector<Neighbor> parseARPTable(const std::vector<std::string>& lines);

// Entries of `ndp -an` output (IPv6), the IP without zone.
std::vector<Neighbor> parseNDPTable(const std::vector<std::string>& lines);

// A tool's combined output split on "\n"; the empty piece after a final line
// feed is kept, as the parsers expect.
std::vector<std::string> splitOutputLines(std::string_view output);

}  // namespace tessivar::platform::macos
