// Bind resolution against real interfaces, in namespaces of the test's own:
// `-addr lan` without a LAN address falls back to loopback, and an
// all-interfaces bind with the override listens everywhere and tries DNS-SD.
#include <gtest/gtest.h>

#include "tests/support/daemon.h"
#include "tests/support/netns.h"

namespace tessivar::test {
namespace {

// DNS-SD must never reach a bus outside the test: point it nowhere.
std::map<std::string, std::string> noBus(const TempDir& dir) {
  return {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()}};
}

TEST(BindNetns, LanWithoutAnAddressFallsBackToLoopback) {
  SKIP_UNLESS_ROOT();
  Netns ns("bnd");  // only loopback
  TempDir dir;
  Daemon d(DaemonOptions{.addr = "lan", .env = noBus(dir), .netns = ns.name()});
  ASSERT_TRUE(d.process().waitForErr("bonjour disabled: loopback-only bind")) << d.err();
  EXPECT_NE(d.err().find("no private IPv4 found for -addr lan; falling back to loopback"),
            std::string::npos);
  EXPECT_NE(d.err().find("binding 127.0.0.1:" + std::to_string(d.port())), std::string::npos);
  auto r = ns.exec({"curl", "-s", "http://127.0.0.1:" + std::to_string(d.port()) + "/healthz"});
  EXPECT_EQ(r.out, "{\"ok\":true,\"version\":\"0.3\"}\n");
}

TEST(BindNetns, AllInterfacesWithTheOverrideListensEverywhereAndTriesDnsSd) {
  SKIP_UNLESS_ROOT();
  Netns a("bna"), b("bnb");
  linkNamespaces(a, uniqueName("va"), "10.66.0.1/24", b, uniqueName("vb"), "10.66.0.2/24");
  TempDir dir;
  Daemon d(DaemonOptions{.extraArgs = {"-unsafe-all-interfaces"},
                         .addr = "0.0.0.0",
                         .env = noBus(dir),
                         .netns = a.name()});
  // Not loopback-only: advertising is attempted and, without Avahi, declined.
  ASSERT_TRUE(d.process().waitForErr("bonjour disabled: ")) << d.err();
  EXPECT_EQ(d.err().find("loopback-only"), std::string::npos);
  // Reachable over the veth from the other host.
  auto r = b.exec({"curl", "-s", "http://10.66.0.1:" + std::to_string(d.port()) + "/healthz"});
  EXPECT_EQ(r.out, "{\"ok\":true,\"version\":\"0.3\"}\n") << r.err;
  // The pairing-code file names the namespace's LAN address as the host.
  auto file = readFile(d.config() / "pairing-code.json");
  EXPECT_NE(file.find("\"host\": \"10.66.0.1\""), std::string::npos) << file;
}

}  // namespace
}  // namespace tessivar::test
