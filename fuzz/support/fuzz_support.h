// Shared pieces of the fuzz targets: a scratch folder that goes at exit, a
// daemon state with one paired phone built as start-up builds it, input
// splitting helpers and a check that ends the run loudly when an invariant
// breaks (libFuzzer then keeps the input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/rpc/method_table.h"
#include "daemon/state/daemon_state.h"
#include "protocol/crypto.h"

namespace tessivar::fuzz {

// Aborts with `what` when `ok` is false.
void check(bool ok, std::string_view what);

inline std::string_view asText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process, removed with its contents at exit.
const std::string& scratchDir();

// Writes `bytes` to `path` (replacing it); aborts when that fails.
void writeFile(const std::string& path, std::string_view bytes);

// Splits at '\n' (a trailing piece without one counts too).
std::vector<std::string> splitLines(std::string_view text);
// Splits at NUL bytes: one command-line argument each.
std::vector<std::string> splitArgs(std::string_view text);

// A daemon state on a configuration folder under scratchDir(), with one
// paired phone whose channel key the target knows.
struct FuzzDaemon {
  std::unique_ptr<DaemonState> state;
  std::string peerID;
  protocol::Key32 channelKey{};
};
FuzzDaemon& fuzzDaemon();

// The daemon's method names, each running only its parameter decoder (the
// first thing the real method does) and answering {"decoded":true}; health
// and capabilities.get, which touch nothing, run as they are.
const RPCMethodTable& decodeOnlyMethods();

}  // namespace tessivar::fuzz
