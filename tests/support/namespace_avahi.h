// DNS-SD inside a network namespace: a private system D-Bus and an Avahi
// daemon of its own (a tmpfs on /run inside `ip netns exec`, so nothing
// shows on the host, and a host name of its own so that namespaces side by
// side do not collide). Programs that should use it get env().
#pragma once

#include <map>
#include <memory>
#include <string>

#include "tests/support/netns.h"
#include "tests/support/support.h"

namespace tessivar::test {

// Stops a child with SIGTERM and waits for it (SIGKILL after 10 s).
void stopChild(std::unique_ptr<Process>& p);

// Polls a child's standard output and error until either holds `text`.
bool waitForOutOrErr(const Process& p, const std::string& text, std::chrono::milliseconds timeout);

class NamespaceAvahi {
 public:
  NamespaceAvahi(const Netns& ns, const std::string& hostName) : ns_(ns), hostName_(hostName) {}
  // Stops Avahi first, then the bus, also when a test fails.
  ~NamespaceAvahi();
  NamespaceAvahi(const NamespaceAvahi&) = delete;
  NamespaceAvahi& operator=(const NamespaceAvahi&) = delete;

  // Starts the bus and, once it listens, Avahi; ready() waits for Avahi, so
  // several namespaces can probe their host names at the same time.
  // Empty on success, else what went wrong.
  std::string start();
  std::string ready();

  std::string busAddress() const;
  std::map<std::string, std::string> env() const {
    return {{"DBUS_SYSTEM_BUS_ADDRESS", busAddress()}};
  }
  const std::string& hostName() const { return hostName_; }

 private:
  const Netns& ns_;
  std::string hostName_;
  TempDir dir_;
  std::unique_ptr<Process> dbus_, avahi_;
};

// Two namespaces on one veth ("ADDR/24" each side), each with its own bus and
// Avahi. The Avahis stop before the namespaces go.
struct AvahiLan {
  AvahiLan(const std::string& prefixA, const std::string& addrA, const std::string& prefixB,
           const std::string& addrB);
  // Starts both and waits for both (they probe their host names at the same
  // time); empty on success, else what went wrong.
  std::string start();

  std::unique_ptr<Netns> a, b;
  std::unique_ptr<NamespaceAvahi> avahiA, avahiB;
};

}  // namespace tessivar::test
