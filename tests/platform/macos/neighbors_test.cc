// The macOS neighbour tables run through the child runner against stand-in
// `arp` and `ndp` programs that print output captured on a Mac: the search
// path lookup, the combined output, the time limit and the failures that
// leave a table empty.
#include "platform/macos/neighbors.h"

#include <gtest/gtest.h>

#include "tests/support/platform_print.h"
#include "tests/support/support.h"

namespace tessivar::platform::macos {
namespace {

using namespace std::chrono_literals;

// A folder for the search path with stand-in programs in it.
class Tools {
 public:
  void add(const std::string& name, const std::string& script) {
    test::writeFile(dir_ / name, "#!/bin/sh\n" + script, 0755);
  }
  // A program that prints `text` as it stands when run with "-an".
  void printer(const std::string& name, const std::string& text) {
    test::writeFile(dir_ / (name + ".txt"), text);
    add(name,
        "[ \"$*\" = -an ] || exit 64\nexec cat '" + (dir_ / (name + ".txt")).string() + "'\n");
  }
  std::string path() const { return dir_.path().string(); }

 private:
  test::TempDir dir_;
};

constexpr char kArp[] =
    "? (192.168.1.1) at 0:11:22:a:b:c on en0 ifscope [ethernet]\n"
    "? (192.168.1.23) at (incomplete) on en0 ifscope [ethernet]\n";
constexpr char kNdp[] =
    "Neighbor                        Linklayer Address  Netif Expire    S Flags\n"
    "fe80::1%en0                     0:11:22:a:b:c        en0 23h59m58s S R\n";

TEST(MacNeighbors, RunsArpAndNdpWithDashAnFromTheSearchPath) {
  Tools tools;
  // Each stand-in answers only the argument the tools are run with.
  tools.printer("arp", kArp);
  tools.printer("ndp", kNdp);
  EXPECT_EQ(arpNeighbors(CancelToken(), tools.path()),
            (std::vector<Neighbor>{{"192.168.1.1", "0:11:22:a:b:c", "en0", ""},
                                   {"192.168.1.23", "", "en0", "incomplete"}}));
  EXPECT_EQ(ndpNeighbors(CancelToken(), tools.path()),
            (std::vector<Neighbor>{{"fe80::1", "0:11:22:a:b:c", "en0", ""}}));
  EXPECT_TRUE(commandAvailable("arp", tools.path()));
  EXPECT_FALSE(commandAvailable("ndp", "/nonexistent-dir"));
}

TEST(MacNeighbors, OutputAndErrorsTogetherSplitOnLineFeeds) {
  Tools tools;
  tools.add("tool", "echo one; echo two >&2; printf 'three\\n'\n");
  auto lines = runNeighborCommand("tool", {}, CancelToken(), tools.path());
  ASSERT_TRUE(lines.ok()) << lines.error().message;
  EXPECT_EQ(*lines, (std::vector<std::string>{"one", "two", "three", ""}));
}

TEST(MacNeighbors, FailuresAreErrorsAndLeaveTheTablesEmpty) {
  Tools tools;
  tools.add("arp", "echo '? (192.168.1.1) at 0:11:22:a:b:c on en0 ifscope [ethernet]'\nexit 1\n");
  tools.add("ndp", "exec sleep 30\n");
  struct Case {
    const char* program;
    std::chrono::milliseconds limit;
    std::string error;
  } cases[] = {
      {"arp", kNeighborCommandTimeLimit, "exit status 1"},
      {"ndp", 300ms, "signal: killed"},  // killed at its time limit
      {"missing", kNeighborCommandTimeLimit, "missing: executable file not found in $PATH"},
  };
  for (const auto& c : cases) {
    auto r = runNeighborCommand(c.program, {"-an"}, CancelToken(), tools.path(), c.limit);
    ASSERT_FALSE(r.ok()) << c.program;
    EXPECT_EQ(r.error().message, c.error);
  }
  // A failed run discards the output it printed.
  EXPECT_TRUE(arpNeighbors(CancelToken(), tools.path()).empty());
}

}  // namespace
}  // namespace tessivar::platform::macos
