// The state that makeDaemonState builds carries every check: the options
// reach their members, a replayed envelope is refused, the per-peer rate
// limit and the two expensive slots hold, and the pairing limits apply.
#include "daemon/state/daemon_state.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "daemon/routes/pairing_routes.h"
#include "daemon/routes/rpc_route.h"
#include "daemon/rpc/dispatch.h"
#include "protocol/base64.h"
#include "protocol/ids.h"
#include "tests/support/daemon_state.h"

namespace tessivar {
namespace {

using protocol::JSON;

int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(MakeDaemonState, OptionsReachTheirMembers) {
  test::TestDaemonState plain;
  EXPECT_EQ(plain->pairingCodeFile, plain.options().config + "/pairing-code.json");
  EXPECT_TRUE(plain->pairing.enabled());
  EXPECT_FALSE(plain->allowRepairing);
  EXPECT_FALSE(plain->allowCapture);
  EXPECT_TRUE(plain->allowPublicTrace);
  EXPECT_EQ(plain->expensiveRPC.capacity(), 2);
  EXPECT_EQ(plain->pairingAttempts.limit(), 8);
  EXPECT_EQ(plain->pairingGlobal.limit(), 50);
  EXPECT_EQ(plain->rpcAttempts.limit(), 20);
  EXPECT_EQ(plain->rpcAttempts.window(), std::chrono::minutes(1));
  EXPECT_TRUE(std::filesystem::exists(plain.options().config + "/events.sqlite"));
  EXPECT_TRUE(std::filesystem::exists(plain.options().config + "/server.key"));

  test::TestDaemonState custom([](protocol::DaemonOptions& o) {
    o.pairing = false;
    o.allowRepairing = o.allowCapture = o.allowPublicTargets = o.allowLoopbackScan = true;
    o.allowPublicTrace = false;
    o.pairingCodeFile = o.config + "-code.json";
  });
  EXPECT_FALSE(custom->pairing.enabled());
  EXPECT_TRUE(custom->allowRepairing && custom->allowCapture && custom->allowPublicTargets &&
              custom->allowLoopbackScan);
  EXPECT_FALSE(custom->allowPublicTrace);
  EXPECT_EQ(custom->pairingCodeFile, custom.options().config + "-code.json");
}

TEST(MakeDaemonState, StepsNameTheirFailures) {
  test::TempDir dir;
  test::writeFile(dir / "file", "");
  protocol::DaemonOptions o;
  o.config = (dir / "file" / "config").string();
  auto id = loadDaemonIdentity(o);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().message.rfind("config dir: mkdir ", 0), 0u) << id.error().message;

  o.config = (dir / "config").string();
  std::filesystem::create_directories(dir / "config" / "events.sqlite");  // not a database
  auto ok = loadDaemonIdentity(o);
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  auto state = makeDaemonState(o, std::move(*ok), makeUnavailableCaptureBackend());
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error().message.rfind("event store: ", 0), 0u) << state.error().message;

  std::filesystem::remove(dir / "config" / "events.sqlite");
  auto again = loadDaemonIdentity(o);
  ASSERT_TRUE(again.ok()) << again.error().message;
  auto noBackend = makeDaemonState(o, std::move(*again), nullptr);
  ASSERT_FALSE(noBackend.ok());
  EXPECT_EQ(noBackend.error().message, "capture: no backend");
}

// A daemon killed while it replaced peers.json leaves its temporary copy, a
// full copy of the peer list; the next start removes such copies and nothing
// else.
TEST(MakeDaemonState, StartRemovesTemporaryPeerFilesLeftByACrash) {
  test::TempDir dir;
  const auto config = dir / "config";
  std::filesystem::create_directories(config);
  const std::string peers = "{\n  \"peers\": {}\n}\n";
  const std::vector<std::string> stale = {".peers.json.tmp-Ab12Cd", ".peers.json.tmp-zzzzzz"};
  const std::vector<std::string> kept = {"peers.json", ".peers.json.tmp-", "peers.json.tmp-Ab12Cd",
                                         ".server.key.tmp-Ab12Cd", ".peers.json.tmp-Ab12Cd.x"};
  for (const auto& name : stale) test::writeFile(config / name, peers);
  for (const auto& name : kept) test::writeFile(config / name, peers);
  protocol::DaemonOptions o;
  o.config = config.string();
  auto id = loadDaemonIdentity(o);
  ASSERT_TRUE(id.ok()) << id.error().message;
  auto state = makeDaemonState(o, std::move(*id), makeUnavailableCaptureBackend());
  ASSERT_TRUE(state.ok()) << state.error().message;
  for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(config / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(config / name)) << name;
}

// A phone paired with the state's daemon that seals its own envelopes.
struct Phone {
  protocol::Key32 priv{};
  protocol::Key32 key{};
  std::string id;

  explicit Phone(DaemonState& s) {
    priv = protocol::x25519GenerateKey().value();
    auto pub = protocol::x25519PublicKey(priv).value();
    id = protocol::peerID(pub);
    EXPECT_TRUE(s.peers.put(id, "", protocol::base64Encode(pub), protocol::nowLocal()).ok());
    key = protocol::deriveChannelKey(priv, s.keys.publicKeyBytes()).value();
  }
  protocol::EncryptedEnvelope seal(const std::string& json) const {
    return protocol::sealEnvelope(id, key, "/v1/rpc", nowMillis(), protocol::asBytes(json)).value();
  }
};

TEST(DaemonStateChecks, AReplayedEnvelopeIsRefused) {
  test::TestDaemonState s;
  Phone phone(*s);
  auto env = phone.seal(R"({"method":"health"})");
  auto first = decryptEnvelope(*s, env, "/v1/rpc");
  ASSERT_TRUE(first.ok()) << first.error().message;
  auto again = decryptEnvelope(*s, env, "/v1/rpc");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message, "replayed nonce");
  // A fresh nonce passes.
  EXPECT_TRUE(decryptEnvelope(*s, phone.seal(R"({"method":"health"})"), "/v1/rpc").ok());
}

TEST(DaemonStateChecks, TwentyExpensiveCallsPerPeerAndMethodAMinute) {
  test::TestDaemonState s;
  Phone a(*s), b(*s);
  Peer pa{a.id}, pb{b.id};
  for (int i = 0; i < 20; ++i) {
    auto r = dispatchRPC(*s, defaultMethodTable(), CancelToken(), pa, "scan.tcp", "");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "bad scan params") << i;
  }
  auto over = dispatchRPC(*s, defaultMethodTable(), CancelToken(), pa, "scan.tcp", "");
  EXPECT_EQ(over.error().message, "scan.tcp rate limit exceeded");
  // Per method and per peer.
  EXPECT_EQ(
      dispatchRPC(*s, defaultMethodTable(), CancelToken(), pa, "trace.udp", "").error().message,
      "bad trace params");
  EXPECT_EQ(
      dispatchRPC(*s, defaultMethodTable(), CancelToken(), pb, "scan.tcp", "").error().message,
      "bad scan params");
  // Cheap methods are not counted.
  for (int i = 0; i < 25; ++i) {
    EXPECT_TRUE(dispatchRPC(*s, defaultMethodTable(), CancelToken(), pa, "health", "").ok());
  }
}

TEST(DaemonStateChecks, TwoExpensiveCallsInFlightAtMost) {
  test::TestDaemonState s;
  Phone phone(*s);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0};
  std::promise<void> bothRunning;
  RPCMethodTable table({RPCMethod{
      "slow", true, false, false,
      [&](DaemonState&, const CancelToken&, const Peer&, std::string_view) -> Result<JSON> {
        int n = ++running;
        if (n > 2) return JSON("a third call ran");  // never waits
        if (n == 2) bothRunning.set_value();
        released.wait();
        return JSON("done");
      }}});
  Peer p{phone.id};
  auto call = [&] { return dispatchRPC(*s, table, CancelToken(), p, "slow", ""); };
  auto first = std::async(std::launch::async, call);
  auto second = std::async(std::launch::async, call);
  bothRunning.get_future().wait();
  EXPECT_EQ(s->expensiveRPC.inUse(), 2);
  auto third = call();
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error().message, "too many expensive RPCs in flight");
  release.set_value();
  EXPECT_TRUE(first.get().ok());
  EXPECT_TRUE(second.get().ok());
  EXPECT_EQ(s->expensiveRPC.inUse(), 0);
  running = 0;
  auto fourth = std::async(std::launch::async, call);
  EXPECT_TRUE(fourth.get().ok());  // the slots are free again
}

// The RPC route answers a method that only computes (and an unknown one)
// before its handler returns, on the calling thread; any other method runs
// on the worker pool it was given, and its reply comes from there.
TEST(RPCRoute, ComputeOnlyMethodsAnswerAtOnceTheRestRunOnTheWorkers) {
  using namespace std::chrono_literals;
  test::TestDaemonState s;
  Phone phone(*s);
  std::thread::id ranOn;
  auto recordThread = [&](DaemonState&, const CancelToken&, const Peer&,
                          std::string_view) -> Result<JSON> {
    ranOn = std::this_thread::get_id();
    return JSON("ran");
  };
  RPCMethodTable table({RPCMethod{"calc", false, false, true, recordThread},
                        RPCMethod{"disk", false, false, false, recordThread}});
  WorkerPool workers(1);
  const HTTPRoute route = rpcRoute(*s, workers, table);
  auto post = [&](const std::string& method) {
    auto req = std::make_shared<HTTPRequest>();
    req->method = "POST";
    req->target = req->path = route.path;
    req->remoteAddr = "127.0.0.1:40000";
    req->body =
        protocol::renderJSON(phone.seal(R"({"method":")" + method + R"("})").toJSON()).value();
    auto replied = std::make_shared<std::promise<HTTPResponse>>();
    route.handler(req, [replied](HTTPResponse r) { replied->set_value(std::move(r)); });
    return replied->get_future();
  };
  const auto here = std::this_thread::get_id();
  for (const char* method : {"calc", "nope"}) {
    ranOn = {};
    auto reply = post(method);
    ASSERT_EQ(reply.wait_for(0s), std::future_status::ready) << method;
    EXPECT_EQ(reply.get().status, 200) << method;
    if (std::string(method) == "calc") {
      EXPECT_EQ(ranOn, here);
    }
  }
  auto reply = post("disk");
  ASSERT_EQ(reply.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(reply.get().status, 200);
  EXPECT_NE(ranOn, std::thread::id());
  EXPECT_NE(ranOn, here);
}

// Posts a completion with a wrong code from `remote`; the status.
int wrongCompletion(const HTTPRoute& route, const std::string& remote) {
  auto req = std::make_shared<HTTPRequest>();
  req->method = "POST";
  req->path = route.path;
  req->remoteAddr = remote;
  std::string pub = protocol::base64Encode(
      protocol::x25519PublicKey(protocol::x25519GenerateKey().value()).value());
  req->body = R"({"clientPublicKey":")" + pub + R"(","pairingCode":"not-a-code"})";
  int status = 0;
  route.handler(req, [&](HTTPResponse r) { status = r.status; });
  return status;
}

TEST(DaemonStateChecks, PairingAttemptsPerHostAndOverall) {
  test::TestDaemonState s;
  auto route = pairingCompleteRoute(*s);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(wrongCompletion(route, "10.0.0.1:5000"), 403) << i;
  EXPECT_EQ(wrongCompletion(route, "10.0.0.1:5001"), 429);  // the host, whatever the port
  EXPECT_EQ(wrongCompletion(route, "10.0.0.2:5000"), 403);

  test::TestDaemonState fresh;
  auto other = pairingCompleteRoute(*fresh);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(wrongCompletion(other, "10.0.1." + std::to_string(i) + ":5000"), 403) << i;
  }
  EXPECT_EQ(wrongCompletion(other, "10.0.2.1:5000"), 429);
}

}  // namespace
}  // namespace tessivar
