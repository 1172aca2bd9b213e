// Parsers for the text that the BSD/macOS tools `arp -an` and `ndp -an`
// print, one `lanNeighbor` per usable line, in line order. Lines that yield
// no valid address are skipped silently. The regular expressions are RE2,
// compiled once on first use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "daemon/lan/lan.h"

namespace tessivar {

// Entries of `arp -an` output: family "ipv4", source "arp".
std::vector<lanNeighbor> parseARPTable(const std::vector<std::string>& lines);

// Entries of `ndp -an` output: family "ipv6", source "ndp", the IP without zone.
std::vector<lanNeighbor> parseNDPTable(const std::vector<std::string>& lines);

// A tool's combined output split on "\n"; the empty piece after a final line
// feed is kept, as the parsers expect.
std::vector<std::string> splitOutputLines(std::string_view output);

}  // namespace tessivar
