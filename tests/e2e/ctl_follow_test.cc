// tessivarctl when the paired daemon's address does not answer, on loopback:
// the connect deadline apart from the call's, the call made again where a
// finder points (a stand-in for DNS-SD, which the namespace tests use for
// real), and what counts as not answering. A stored loopback address is
// never looked for elsewhere, so the real program here never browses.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client/http_client.h"
#include "client/rpc_client.h"
#include "tests/support/build_paths.h"
#include "tests/support/daemon.h"
#include "tests/support/peer_client.h"
#include "tests/support/tcp_services.h"

namespace tessivar::test {
namespace {

using client::DaemonAddress;

// A loopback port where nothing listens: connecting is refused.
int refusingPort() {
  int fd = listenTCP("127.0.0.1", 0);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A paired state folder whose daemon.json names `stored` instead of the daemon.
class Paired {
 public:
  explicit Paired(const Daemon& d) : phone_(d) {
    auto out = phone_.pair();
    EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().message);
    if (out.ok()) paired_ = out->daemon;
  }
  client::ClientState state() const { return client::ClientState(phone_.stateDir()); }
  const client::PairedDaemon& paired() const { return paired_; }
  void store(const DaemonAddress& at) {
    auto d = paired_;
    d.host = at.host;
    d.port = at.port;
    ASSERT_TRUE(state().saveDaemon(d).ok());
  }
  std::unique_ptr<client::RPCClient> open() const {
    auto c = client::RPCClient::open(state());
    EXPECT_TRUE(c.ok());
    return c.ok() ? std::move(*c) : nullptr;
  }

 private:
  Phone phone_;
  client::PairedDaemon paired_;
};

// A finder that hands out `places` and remembers what it was asked about.
struct FakeFinder {
  std::vector<DaemonAddress> places;
  std::optional<std::string> failure;
  std::vector<DaemonAddress> asked;
  client::DaemonFinder finder() {
    return [this](const DaemonAddress& notAnswering) -> Result<std::vector<DaemonAddress>> {
      asked.push_back(notAnswering);
      if (failure) return Error(*failure);
      return places;
    };
  }
};

TEST(CtlFollow, TheCallIsMadeAgainWhereTheFinderPointsAndTheClientMovesThere) {
  Daemon d;
  ASSERT_TRUE(d.ready()) << d.err();
  Paired p(d);
  const DaemonAddress stale{"127.0.0.1", refusingPort()};
  const DaemonAddress alsoStale{"127.0.0.1", refusingPort()};
  const DaemonAddress there{"127.0.0.1", d.port()};
  p.store(stale);
  auto c = p.open();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->fingerprint(), p.paired().serverFingerprint);
  FakeFinder f{{alsoStale, there}};
  c->lookElsewhere(f.finder());

  auto r = c->call("health", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(f.asked, std::vector<DaemonAddress>{stale});
  EXPECT_EQ(c->daemon().port, d.port());
  EXPECT_EQ(c->daemon().peerID, p.paired().peerID);
  EXPECT_TRUE(c->moved());
  auto move = c->takeMove();
  ASSERT_TRUE(move);
  EXPECT_EQ(move->from, stale);
  EXPECT_EQ(move->to, there);
  EXPECT_FALSE(c->takeMove());

  // The next call goes straight there; the finder is not asked again.
  ASSERT_TRUE(c->call("health", std::nullopt).ok());
  EXPECT_EQ(f.asked.size(), 1u);
  EXPECT_FALSE(c->takeMove());
  EXPECT_TRUE(c->moved());
}

TEST(CtlFollow, ADaemonWithAnotherKeyIsNotTakenForOurs) {
  Daemon ours, other;
  ASSERT_TRUE(ours.ready()) << ours.err();
  ASSERT_TRUE(other.ready()) << other.err();
  Paired p(ours);
  const DaemonAddress stale{"127.0.0.1", refusingPort()};
  p.store(stale);
  auto c = p.open();
  ASSERT_TRUE(c);
  FakeFinder f{{{"127.0.0.1", other.port()}}};
  c->lookElsewhere(f.finder());
  auto r = c->call("health", std::nullopt);
  ASSERT_FALSE(r.ok());
  const std::string& msg = r.error().message;
  EXPECT_EQ(msg.rfind("rpc: connect " + stale.text() + ": Connection refused; found by DNS-SD at " +
                          "127.0.0.1:" + std::to_string(other.port()) + ": rpc: HTTP 4",
                      0),
            0u)
      << msg;
  EXPECT_FALSE(c->moved());
  EXPECT_FALSE(c->takeMove());
  EXPECT_EQ(c->daemon().port, stale.port);
}

TEST(CtlFollow, WhatTheFinderSaysWhenItFindsNothing) {
  Daemon d;
  ASSERT_TRUE(d.ready()) << d.err();
  Paired p(d);
  const DaemonAddress stale{"127.0.0.1", refusingPort()};
  p.store(stale);
  const std::string refused = "rpc: connect " + stale.text() + ": Connection refused";
  struct Case {
    FakeFinder finder;
    std::string message;
  } cases[] = {
      {{{}, std::nullopt, {}}, refused + "; DNS-SD shows no daemon with its key"},
      {{{}, "avahi client: Daemon not running", {}},
       refused + "; looking for it by DNS-SD: avahi client: Daemon not running"},
  };
  for (auto& cs : cases) {
    auto c = p.open();
    ASSERT_TRUE(c);
    c->lookElsewhere(cs.finder.finder());
    auto r = c->call("health", std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, cs.message);
    EXPECT_EQ(cs.finder.asked.size(), 1u);
  }
  // Without a finder, the error is the connect's alone.
  auto c = p.open();
  auto r = c->call("health", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, refused);
}

// An address that answers is the daemon's own outcome, even when the call
// fails there or takes too long: nothing is looked for elsewhere.
TEST(CtlFollow, AnAddressThatAnswersIsNotLookedForElsewhere) {
  Daemon d;
  ASSERT_TRUE(d.ready()) << d.err();
  Paired p(d);
  TCPService garbage(listenTCP("127.0.0.1", 0), greetThenWait("not http\r\n\r\n"));
  TCPService silent(listenTCP("127.0.0.1", 0), silentService());
  for (int port : {garbage.port(), silent.port()}) {
    p.store({"127.0.0.1", port});
    auto c = p.open();
    ASSERT_TRUE(c);
    FakeFinder f{{{"127.0.0.1", d.port()}}};
    c->lookElsewhere(f.finder());
    auto r = c->call("health", std::nullopt, std::chrono::milliseconds(500));
    EXPECT_FALSE(r.ok()) << port;
    EXPECT_TRUE(f.asked.empty()) << port;
    EXPECT_FALSE(c->moved()) << port;
  }
}

// A listener whose accept queue is full drops new connection requests: the
// connect waits for its own deadline, not the request's.
TEST(CtlFollow, ConnectingHasItsOwnDeadline) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // Fill the queue: connections that are never accepted.
  std::vector<int> fillers;
  for (int i = 0; i < 2; ++i) {
    int f = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    (void)::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  client::HTTPConnection conn("127.0.0.1", ntohs(a.sin_port), std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  auto r = conn.request("GET", "/healthz", "", std::chrono::seconds(60));
  auto took = std::chrono::steady_clock::now() - start;
  for (int f : fillers) ::close(f);
  ::close(fd);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(conn.failedToConnect());
  EXPECT_EQ(r.error().message.rfind("connect 127.0.0.1:", 0), 0u) << r.error().message;
  // Far below the request's minute: the connect's deadline ended it.
  EXPECT_LT(took, std::chrono::seconds(30));
}

// The program itself: a stored loopback address that does not answer gives
// the connect's error at once, without looking anywhere else.
TEST(CtlFollow, TheProgramDoesNotLookForALoopbackDaemonElsewhere) {
  Daemon d;
  ASSERT_TRUE(d.ready()) << d.err();
  Paired p(d);
  auto ctl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {ctlBinary(), "--state", p.state().dir()});
    return run(args);
  };
  // --no-discover goes before the command or after it.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"health"}, {"--no-discover", "health"}, {"health", "--no-discover"}}) {
    auto r = ctl(args);
    EXPECT_EQ(r.status, 0) << args.back() << r.err;
    EXPECT_EQ(r.err, "");
  }
  auto json = ctl({"health", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto health = protocol::parseJSON(json.out);
  ASSERT_TRUE(health.ok()) << json.out;
  EXPECT_FALSE(health->contains("answeredAt")) << json.out;

  const DaemonAddress stale{"127.0.0.1", refusingPort()};
  p.store(stale);
  auto r = ctl({"health"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tessivarctl: rpc: connect " + stale.text() + ": Connection refused\n");
  EXPECT_EQ(p.state().loadDaemon()->port, stale.port);
}

}  // namespace
}  // namespace tessivar::test
