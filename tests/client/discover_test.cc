/*
 * Checks that discoverServices fails with a readable reason when the system bus cannot be reached,
 * by pointing the bus address at a socket path in a temporary directory.
 */
#include "client/discover.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/support.h"

namespace tessivar {
namespace {

TEST(DiscoverServices, WithoutAvahiFailsWithItsReason) {
  test::TempDir dir;
  std::optional<std::string> old;
  // The value is copied, since the setenv below may invalidate getenv's pointer.
  if (const char* v = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) old = v;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  auto found = discoverServices(std::chrono::milliseconds(2000));
  // The variable is put back before the ASSERT, which would leave the test early on failure.
  if (old) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", old->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message, "avahi client: Daemon not running");
}

}  // namespace
}  // namespace tessivar
