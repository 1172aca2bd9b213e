// The rules that keep the tree's layout: OS-specific lines only under a
// platform/ folder (OS macros and headers anywhere; Linux-only calls and
// socket flags in the programs' folders, since the tests, benchmarks and fuzz
// targets run on Linux only), every source file listed in a CMakeLists.txt
// (no file(GLOB), no library linked whole), a header comment on every
// header, and the layers built in one direction. base/ includes only base/,
// protocol/ only base/ and protocol/, platform/ only those and platform/
// (never daemon/, client/ or app/). In the daemon each feature folder
// (capture, channel, dnssd, events, http, lan, pairing, scan, trace)
// includes only those and itself; daemon/state/ adds the features;
// daemon/rpc/ the state; daemon/routes/ the RPC methods and the state;
// daemon/startup/ the state (never the routes); every daemon folder is in one
// of these layers. layoutViolations walks a source tree and says what breaks
// them, one line per finding.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tessivar::test {

// The folders of the tree that hold code; those missing under `root` are skipped.
std::vector<std::string> codeFolders();

// "<path>: <what>" for each finding, paths relative to `root`, sorted.
std::vector<std::string> layoutViolations(const std::filesystem::path& root);

}  // namespace tessivar::test
