// Network namespaces for tests that need a small LAN. Every namespace gets a
// name unique to this test process and is deleted (with its veths) when the
// object goes, also when the test fails. Tests that use these must run as
// root: call SKIP_UNLESS_ROOT() first.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/support/support.h"
#include "tests/support/tcp_services.h"

#define SKIP_UNLESS_ROOT()                                                                \
  do {                                                                                    \
    if (!::tessivar::test::isRoot()) GTEST_SKIP() << "needs root for network namespaces"; \
  } while (0)

namespace tessivar::test {

class Netns {
 public:
  // `prefix`: a short word (at most 6 bytes) that says what the namespace is for.
  explicit Netns(const std::string& prefix);
  ~Netns();
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;

  const std::string& name() const { return name_; }
  // argv run inside the namespace.
  std::vector<std::string> wrap(std::vector<std::string> argv) const;
  RunResult exec(std::vector<std::string> argv) const;
  RunResult sh(const std::string& script) const;
  // Starts a long-running child inside the namespace.
  std::unique_ptr<Process> spawn(std::vector<std::string> argv,
                                 std::map<std::string, std::string> env = {}) const;

 private:
  std::string name_;
};

// Links `a` and `b` with a veth pair named ifA / ifB (each at most 15 bytes),
// gives each side its address ("10.77.0.1/24") and brings both up.
void linkNamespaces(const Netns& a, const std::string& ifA, const std::string& addrA,
                    const Netns& b, const std::string& ifB, const std::string& addrB);

// Two hosts and a router: `scanner` (10.X.0.1) — `router` (10.X.0.2 / 10.X.1.1) — `target`
// (10.X.1.2), with routes both ways, forwarding on and ICMP rate limits off.
// X is picked per instance so parallel tests do not collide.
struct RoutedLan {
  RoutedLan();
  std::unique_ptr<Netns> scanner, router, target;
  std::string scannerAddr, routerNear, routerFar, targetAddr;
  int subnet = 0;  // the X above
};

// Runs `f` on a fresh thread that has joined `ns` (runInNetns) and gives back
// what it returns.
template <class F>
auto inNamespace(const Netns& ns, F f) -> decltype(f()) {
  if constexpr (std::is_void_v<decltype(f())>) {
    runInNetns(ns.name(), f);
  } else {
    std::optional<decltype(f())> out;
    runInNetns(ns.name(), [&] { out.emplace(f()); });
    return std::move(*out);
  }
}

}  // namespace tessivar::test
