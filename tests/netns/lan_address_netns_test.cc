// localIPv4 and localPairingAddress against real interfaces: each case runs
// in a forked child with its own network and host-name namespaces, so the
// interfaces it makes vanish with the child. Nothing is sent anywhere.
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "daemon/pairing/pairing_host.h"
#include "platform/address_watch.h"
#include "platform/lan_address.h"
#include "tests/support/netns.h"

namespace tessivar {
namespace {

// Runs `setup` (shell, inside the fresh namespaces) and reports
// "<localIPv4 or none> <localPairingAddress>".
std::string answerInFreshNamespaces(const std::string& setup, const std::string& hostName) {
  return test::reportFromChild([&]() -> std::string {
    if (::unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0) {
      return std::string("unshare: ") + std::strerror(errno);
    }
    if (::sethostname(hostName.data(), hostName.size()) != 0) {
      return std::string("sethostname: ") + std::strerror(errno);
    }
    if (std::system(("set -e; ip link set lo up; " + setup).c_str()) != 0) {
      return "setup failed: " + setup;
    }
    return platform::localIPv4().value_or("none") + " " + localPairingAddress();
  });
}

TEST(LocalIPv4Netns, AnswersFromTheInterfacesOfTheNamespace) {
  SKIP_UNLESS_ROOT();
  const std::string veth = "ip link add v0 type veth peer name v1; ";
  struct Case {
    const char* what;
    std::string setup;
    std::string want;
  } cases[] = {
      {"loopback only: no address, the host label instead", "", "none Jane-s-MacBook-Pro.local"},
      {"only a link-local address", veth + "ip addr add 169.254.7.9/16 dev v0; ip link set v0 up",
       "169.254.7.9 169.254.7.9"},
      {"a public address on the first interface, a private one on the second",
       veth + "ip addr add 203.0.113.5/24 dev v0; ip addr add 192.168.1.20/24 dev v1; "
              "ip link set v0 up; ip link set v1 up",
       "192.168.1.20 192.168.1.20"},
      {"a private address on an interface that is down",
       veth + "ip addr add 10.20.30.40/24 dev v0; ip addr add 198.51.100.7/24 dev v1; "
              "ip link set v1 up",
       "198.51.100.7 198.51.100.7"},
      {"a bridge without carrier made before the LAN interface, which holds the default route",
       "ip link add tvdock0 type bridge; ip addr add 172.17.0.1/16 dev tvdock0; "
       "ip link set tvdock0 up; " +
           veth +
           "ip addr add 10.98.13.2/24 dev v0; ip link set v0 up; ip link set v1 up; "
           "ip route add default via 10.98.13.1",
       "10.98.13.2 10.98.13.2"},
      {"the same bridge without any default route: the kernel's order",
       "ip link add tvdock0 type bridge; ip addr add 172.17.0.1/16 dev tvdock0; "
       "ip link set tvdock0 up; " +
           veth + "ip addr add 10.98.13.2/24 dev v0; ip link set v0 up; ip link set v1 up",
       "172.17.0.1 172.17.0.1"},
      {"two default routes: the one with the lower metric",
       veth + "ip addr add 10.98.13.2/24 dev v0; ip addr add 10.98.14.2/24 dev v1; "
              "ip link set v0 up; ip link set v1 up; "
              "ip route add default via 10.98.13.1 metric 600; "
              "ip route add default via 10.98.14.1 metric 100",
       "10.98.14.2 10.98.14.2"},
      {"an alias label belongs to its interface",
       veth + "ip addr add 203.0.113.9/24 dev v0; ip addr add 10.1.1.1/24 dev v0 label v0:lan; "
              "ip link set v0 up",
       "10.1.1.1 10.1.1.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answerInFreshNamespaces(c.setup, "Jane's MacBook Pro.local"), c.want) << c.what;
  }
}

// The address watch becomes readable after each kind of change a move is
// made of, and stays quiet while nothing changes.
TEST(AddressWatchNetns, ReadableAfterAddressLinkAndRouteChanges) {
  SKIP_UNLESS_ROOT();
  std::string report = test::reportFromChild([]() -> std::string {
    if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (std::system("set -e; ip link set lo up; ip link add v0 type veth peer name v1; "
                    "ip addr add 10.98.13.2/24 dev v0; ip link set v0 up; ip link set v1 up") !=
        0) {
      return "setup failed";
    }
    auto watch = platform::AddressWatch::open();
    if (!watch) return watch.error().message;
    auto readable = [&](int ms) {
      pollfd p{(*watch)->descriptor(), POLLIN, 0};
      return ::poll(&p, 1, ms) == 1;
    };
    // What the set-up itself still brings (the veth's carrier coming up) is
    // read first.
    while (readable(200)) (*watch)->drain();
    std::string out;
    const char* steps[] = {
        "ip addr del 10.98.13.2/24 dev v0; ip addr add 10.98.13.7/24 dev v0",
        "ip route add default via 10.98.13.1",
        "ip link set v0 down",
        "ip link set v0 up",
        "ip addr flush dev v0",
    };
    for (const char* step : steps) {
      if (std::system(step) != 0) return std::string("step failed: ") + step;
      bool seen = readable(5000);
      bool drained = (*watch)->drain();
      out += seen && drained ? "seen " : "missed ";
      // Everything pending was read: quiet again.
      out += readable(0) ? "pending " : "";
    }
    return out + platform::localIPv4().value_or("none");
  });
  EXPECT_EQ(report, "seen seen seen seen seen none");
}

}  // namespace
}  // namespace tessivar
