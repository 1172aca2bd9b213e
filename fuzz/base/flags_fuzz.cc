// The flag parser on arguments split at NUL bytes: the daemon's own flags
// (first byte even) or a set with every kind of flag (first byte odd).
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "base/flags.h"
#include "fuzz/support/fuzz_support.h"
#include "protocol/daemon_command_line.h"

using namespace tessivar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto args = fuzz::splitArgs(fuzz::asText(data + 1, size - 1));
  std::ostringstream err;
  if (data[0] % 2 == 0) {
    auto out = protocol::parseDaemonFlags(args, err, "/nonexistent/config");
    if (auto* status = std::get_if<int>(&out)) {
      fuzz::check(*status == 0 || *status == 2, "exit status 0 or 2");
      fuzz::check(*status == 0 || !err.str().empty(), "a refusal says why");
    }
    return 0;
  }
  FlagSet set("fuzz");
  std::string s;
  int64_t i = 0;
  bool b = false, v = false;
  std::chrono::nanoseconds d{};
  set.stringFlag(&s, "name", "def", "a `name`");
  set.intFlag(&i, "count", 3, "how many");
  set.boolFlag(&b, "on", false, "switch");
  set.boolFlag(&v, "v", true, "one letter");
  set.durationFlag(&d, "wait", std::chrono::seconds(5), "how long");
  auto r = set.parse(args, err);
  fuzz::check(r != FlagParse::error || !err.str().empty(), "a refusal says why");
  if (r == FlagParse::ok) fuzz::check(set.args().size() <= args.size(), "rest is a suffix");
  return 0;
}
