#include "tests/support/namespace_avahi.h"

#include <signal.h>

#include <thread>

namespace tessivar::test {

void stopChild(std::unique_ptr<Process>& p) {
  if (!p) return;
  p->signal(SIGTERM);
  if (!p->wait(10s)) p->signal(SIGKILL);
  p->wait(5s);
  p.reset();
}

bool waitForOutOrErr(const Process& p, const std::string& text, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (p.out().find(text) != std::string::npos || p.err().find(text) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

NamespaceAvahi::~NamespaceAvahi() {
  stopChild(avahi_);
  stopChild(dbus_);
}

std::string NamespaceAvahi::start() {
  std::string d = dir_.path().string();
  writeFile(dir_ / "dbus.conf",
            "<busconfig><type>system</type><listen>unix:path=" + d +
                "/system_bus_socket</listen><auth>EXTERNAL</auth>"
                "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow receive_sender=\"*\"/></policy></busconfig>\n",
            0644);
  writeFile(dir_ / "avahi.conf",
            "[server]\nhost-name=" + hostName_ +
                "\nuse-ipv4=yes\nuse-ipv6=yes\n[wide-area]\nenable-wide-area=no\n"
                "[publish]\npublish-hinfo=no\npublish-workstation=no\n",
            0644);
  dbus_ = ns_.spawn({"dbus-daemon", "--config-file=" + d + "/dbus.conf", "--nofork", "--nopidfile",
                     "--print-address"});
  // The bus prints its address once it listens.
  if (!dbus_->waitForOut("unix:", 10s)) return "dbus-daemon did not start: " + dbus_->err();
  avahi_ = ns_.spawn({"/bin/sh", "-c",
                      "mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && exec "
                      "avahi-daemon -f " +
                          d +
                          "/avahi.conf --no-drop-root --no-chroot --no-rlimits "
                          "--no-proc-title"},
                     env());
  return {};
}

std::string NamespaceAvahi::ready() {
  if (!waitForOutOrErr(*avahi_, "Server startup complete", 20s)) {
    return "avahi-daemon did not start: " + avahi_->err() + avahi_->out();
  }
  return {};
}

std::string NamespaceAvahi::busAddress() const {
  return "unix:path=" + (dir_ / "system_bus_socket").string();
}

AvahiLan::AvahiLan(const std::string& prefixA, const std::string& addrA, const std::string& prefixB,
                   const std::string& addrB)
    : a(std::make_unique<Netns>(prefixA)), b(std::make_unique<Netns>(prefixB)) {
  linkNamespaces(*a, uniqueName("va"), addrA + "/24", *b, uniqueName("vb"), addrB + "/24");
  avahiA = std::make_unique<NamespaceAvahi>(*a, uniqueName("tvhosta"));
  avahiB = std::make_unique<NamespaceAvahi>(*b, uniqueName("tvhostb"));
}

std::string AvahiLan::start() {
  for (auto* avahi : {avahiA.get(), avahiB.get()}) {
    if (auto e = avahi->start(); !e.empty()) return e;
  }
  for (auto* avahi : {avahiA.get(), avahiB.get()}) {
    if (auto e = avahi->ready(); !e.empty()) return e;
  }
  return {};
}

}  // namespace tessivar::test
