// defaultGateways against a real routing table: each case runs in a forked
// child with a network namespace of its own, so the routes it makes vanish
// with the child. Nothing is sent anywhere.
#include <sched.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/interfaces.h"
#include "tests/support/netns.h"

namespace tessivar {
namespace {

// Runs `setup` (shell, inside a fresh network namespace) and reports the
// default gateways, or "none".
std::string routesInFreshNamespace(const std::string& setup) {
  return test::reportFromChild([&]() -> std::string {
    if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (std::system(("set -e; ip link set lo up; " + setup).c_str()) != 0) {
      return "setup failed: " + setup;
    }
    std::string out;
    for (const auto& g : platform::defaultGateways()) out += (out.empty() ? "" : " ") + g;
    return out.empty() ? "none" : out;
  });
}

TEST(DefaultGatewaysNetns, TheGatewaysOfTheMainTable) {
  SKIP_UNLESS_ROOT();
  const std::string veth =
      "ip link add v0 type veth peer name v1; ip link set v0 up; ip link set v1 up; "
      "ip addr add 10.61.0.2/24 dev v0; ip addr add 10.61.1.2/24 dev v1; "
      "ip -6 addr add fd61::2/64 dev v0 nodad; ";
  struct Case {
    const char* what;
    std::string setup;
    std::string want;
  } cases[] = {
      {"no default route", veth, "none"},
      {"one IPv4 gateway, one IPv6 gateway (IPv4 listed first)",
       veth + "ip -6 route add default via fd61::1 dev v0; ip route add default via 10.61.0.1",
       "10.61.0.1 fd61::1"},
      {"a route to a network through a router is not a default route",
       veth + "ip route add 198.51.100.0/24 via 10.61.1.1", "none"},
      {"a default route of another table is not the main one",
       veth + "ip route add default via 10.61.1.1 table 100", "none"},
      {"one default over two next hops: the first hop's",
       veth + "ip route add default nexthop via 10.61.0.1 dev v0 nexthop via 10.61.1.1 dev v1",
       "10.61.0.1"},
      {"two defaults of different metrics",
       veth + "ip route add default via 10.61.1.1 metric 200; ip route add default via 10.61.0.1 "
              "metric 100",
       "10.61.0.1 10.61.1.1"},
      {"a default route onto a link has no gateway", veth + "ip route add default dev v1", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(routesInFreshNamespace(c.setup), c.want) << c.what;
}

}  // namespace
}  // namespace tessivar
