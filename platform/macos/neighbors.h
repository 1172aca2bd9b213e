// The neighbour tables on macOS: `arp -an` and `ndp -an` run through the child
// runner and read by the text parsers of neighbor_text.h. Built on every
// system: the tests run it against stand-in programs that print captured
// macOS output.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"
#include "platform/neighbors.h"

namespace tessivar::platform::macos {

inline constexpr std::chrono::milliseconds kNeighborCommandTimeLimit{2000};

// Looks `program` up on `searchPath` (colon-separated, like PATH) and runs it
// with `args` under `timeLimit`, after which it is killed. Standard output and
// error are read together. The combined output split on "\n" (the empty piece
// after a final line feed kept); an error when the program is not found, does
// not start, is killed or exits with a status other than 0.
Result<std::vector<std::string>> runNeighborCommand(
    std::string_view program, const std::vector<std::string>& args, const CancelToken& token,
    std::string_view searchPath, std::chrono::milliseconds timeLimit = kNeighborCommandTimeLimit);

// `arp -an` / `ndp -an` parsed; empty when the tool cannot be run.
std::vector<Neighbor> arpNeighbors(const CancelToken& token, std::string_view searchPath);
std::vector<Neighbor> ndpNeighbors(const CancelToken& token, std::string_view searchPath);

// True when `name` resolves to an executable file through `searchPath`.
bool commandAvailable(std::string_view name, std::string_view searchPath);

}  // namespace tessivar::platform::macos
