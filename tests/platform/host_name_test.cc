/*
 * Checks how a host name is cut down to its first label, first on plain strings and then on the
 * name the system reports. The second test needs root: it sets each name inside a forked child and
 * compares the one string that the child sends back.
 */
#include "platform/host_name.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/support.h"

namespace tessivar::platform {
namespace {

TEST(HostLabel, TheHostNameUpToItsFirstDot) {
  struct Case {
    std::string name;
    std::optional<std::string> want;
  } cases[] = {
      {"studio", "studio"},
      {"studio.example.com", "studio"},
      {"Jane's MacBook Pro.local", "Jane's MacBook Pro"},
      {"studio.", "studio"},
      {".hidden", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(firstHostLabel(c.name), c.want) << c.name;
}

// The label of the system's own host name, in a host-name namespace of a
// forked child so that this host keeps its name.
TEST(HostLabel, LocalHostLabelReadsTheSystemHostName) {
  if (!test::isRoot()) GTEST_SKIP() << "needs root for a host-name namespace";
  struct Case {
    std::string hostName;
    std::string want;  // "-": none
  } cases[] = {
      {"studio.example.com", "studio"},
      {"plain", "plain"},
      {".dot-first", "-"},
      {"", "-"},
  };
  for (const auto& c : cases) {
    std::string got = test::reportFromChild([&]() -> std::string {
      if (::unshare(CLONE_NEWUTS) != 0) return std::string("unshare: ") + std::strerror(errno);
      if (::sethostname(c.hostName.data(), c.hostName.size()) != 0) {
        return std::string("sethostname: ") + std::strerror(errno);
      }
      // Both readings share one string, with "-" for none: "studio.example.com" comes back as
      // "studio studio.example.com". For ".dot-first" only the label is missing, which gives "-
      // .dot-first".
      return localHostLabel().value_or("-") + " " + systemHostName().value_or("-");
    });
    EXPECT_EQ(got, c.want + " " + (c.hostName.empty() ? "-" : c.hostName)) << c.hostName;
  }
}

}  // namespace
}  // namespace tessivar::platform
