#include "daemon/rpc/dispatch.h"

#include <gtest/gtest.h>

#include "daemon/rpc/capabilities.h"
#include "tests/support/daemon_state.h"

namespace tessivar {
namespace {

using protocol::JSON;

// A daemon state as start-up builds it, with one paired peer.
struct StateFixture {
  test::TestDaemonState state;
  DaemonState& s;
  Peer sender;
  explicit StateFixture(const std::function<void(protocol::DaemonOptions&)>& adjust = {},
                        std::unique_ptr<CaptureBackend> capture = nullptr)
      : state(adjust, std::move(capture)), s(*state) {
    sender.id = std::string(32, 'a');
    EXPECT_TRUE(s.peers.put(sender.id, "", std::string(43, 'A') + "=", protocol::nowLocal()).ok());
  }
  Result<JSON> call(const std::string& method, std::string_view params = {},
                    const RPCMethodTable& table = defaultMethodTable()) {
    return dispatchRPC(s, table, CancelToken(), sender, method, params);
  }
};

TEST(Dispatch, APanickingMethodAnswersRpcPanicAndFreesItsSlot) {
  StateFixture f;
  RPCMethodTable table({RPCMethod{
      "boom", true, false, false,
      [](DaemonState& s, const CancelToken&, const Peer&, std::string_view) -> Result<JSON> {
        EXPECT_EQ(s.expensiveRPC.inUse(), 1);
        throw std::runtime_error("index out of range");
      }}});
  auto r = f.call("boom", "", table);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "rpc panic: index out of range");
  EXPECT_EQ(f.s.expensiveRPC.inUse(), 0);
}

TEST(Dispatch, UnknownMethodsAreNamedQuoted) {
  StateFixture f;
  for (auto [name, text] :
       std::vector<std::pair<std::string, std::string>>{{"Health", "unknown method \"Health\""},
                                                        {"a\"b\n", "unknown method \"a\\\"b\\n\""},
                                                        {"", "unknown method \"\""}}) {
    auto r = f.call(name);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, text);
  }
}

TEST(Dispatch, CaptureSwitchRefusesWithoutTouchingTheRateLimit) {
  StateFixture f;
  for (int i = 0; i < 25; ++i) {
    auto r = f.call("capture.start", "{}");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "capture disabled by host operator; restart tessivard with -allow-capture to enable");
  }
  StateFixture on([](protocol::DaemonOptions& o) { o.allowCapture = true; });
  auto r = on.call("capture.start", "{}");
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The ordinary build's backend: unavailable, no error.
  EXPECT_EQ((*r)["available"], false);
  EXPECT_EQ(on.s.expensiveRPC.inUse(), 0);
  EXPECT_EQ(on.call("capture.start").error().message, "bad capture params");
  // The filter and the interface name reach libpcap as C strings: an
  // embedded NUL would cut them short, so such params are refused.
  for (const char* raw : {R"({"bpf":"tcp\u0000 or udp"})", R"({"interface":"eth0\u0000x"})"}) {
    auto bad = on.call("capture.start", raw);
    ASSERT_FALSE(bad.ok()) << raw;
    EXPECT_EQ(bad.error().message, "bad capture params") << raw;
  }
}

// A capture backend that captures nothing and answers as told, keeping what
// it was asked.
struct ScriptedCapture final : CaptureBackend {
  bool canCapture = true;
  std::vector<CaptureStartRequest>* asked;
  explicit ScriptedCapture(std::vector<CaptureStartRequest>* a) : asked(a) {}
  bool available() override { return canCapture; }
  Result<CaptureStartResult> start(const CancelToken&, const CaptureStartRequest& req) override {
    asked->push_back(req);
    if (req.interface == "gone0") return Error("capture: open gone0: no such device");
    CaptureStartResult r;
    r.available = true;
    r.interface = req.interface;
    r.path = "/tmp/scripted.pcap";
    r.packets = 3;
    r.bytes = 180;
    return r;
  }
};

TEST(Dispatch, CaptureRunsTheStatesBackendAndRecordsItsResult) {
  std::vector<CaptureStartRequest> asked;
  StateFixture f([](protocol::DaemonOptions& o) { o.allowCapture = true; },
                 std::make_unique<ScriptedCapture>(&asked));
  const JSON caps = capabilities(f.s)["capture"];
  EXPECT_EQ(caps["available"], true);
  EXPECT_EQ(caps["requiresPCAPBuild"], false);

  auto r = f.call("capture.start", R"({"interface":"veth0","bpf":"udp port 53","maxPackets":3})");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ((*r)["available"], true);
  EXPECT_EQ((*r)["packets"], 3);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].interface, "veth0");
  EXPECT_EQ(asked[0].bpf, "udp port 53");
  EXPECT_EQ(asked[0].maxPackets, 3);
  auto events = f.s.events.since(CancelToken(), f.sender.id, 0, 50);
  ASSERT_TRUE(events.ok()) << events.error().message;
  ASSERT_FALSE(events->events.empty());
  EXPECT_EQ(events->events.back().kind, "capture.start");
  EXPECT_EQ(events->events.back().summary, "Companion captured 3 packets · 180 bytes");
  EXPECT_EQ(events->events.back().peerID, f.sender.id);

  // The backend's failure is the call's, and nothing is recorded for it.
  auto failed = f.call("capture.start", R"({"interface":"gone0"})");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "capture: open gone0: no such device");
  EXPECT_EQ(f.s.events.since(CancelToken(), f.sender.id, 0, 50)->events.size(),
            events->events.size());
  EXPECT_EQ(f.s.expensiveRPC.inUse(), 0);

  // A backend that cannot capture here: capabilities says so, and so does
  // -allow-capture without one.
  auto unable = std::make_unique<ScriptedCapture>(&asked);
  unable->canCapture = false;
  StateFixture off([](protocol::DaemonOptions& o) { o.allowCapture = true; }, std::move(unable));
  EXPECT_EQ(capabilities(off.s)["capture"]["available"], false);
  EXPECT_EQ(capabilities(off.s)["capture"]["requiresPCAPBuild"], true);
}

TEST(Dispatch, ParameterRules) {
  StateFixture f;
  struct Case {
    std::string method, params;
    std::optional<std::string> error;  // nullopt: succeeds
  } cases[] = {
      {"scan.tcp", "", "bad scan params"},
      {"scan.tcp", "[1,2]", "bad scan params"},
      {"scan.tcp", "{\"ports\":\"80\"}", "bad scan params"},
      {"trace.udp", "", "bad trace params"},
      {"trace.udp", "{\"maxHops\":1.5}", "bad trace params"},
      {"events.since", "", std::nullopt},
      {"events.since", "null", std::nullopt},
      {"events.since", "{\"cursor\":0,\"extra\":true}", std::nullopt},
      {"events.since", "{\"limit\":\"ten\"}", "bad events params"},
      {"health", "this is ignored", std::nullopt},
      {"capabilities.get", "[]", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = f.call(c.method, c.params);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.method << " " << c.params;
      EXPECT_EQ(r.error().message, *c.error) << c.method << " " << c.params;
    } else {
      EXPECT_TRUE(r.ok()) << c.method << " " << c.params << ": " << r.error().message;
    }
  }
  // JSON null gives the zero values: the scan's own validation answers, not the decoder.
  auto nullScan = f.call("scan.tcp", "null");
  ASSERT_FALSE(nullScan.ok());
  EXPECT_NE(nullScan.error().message, "bad scan params");
  EXPECT_EQ(f.s.expensiveRPC.inUse(), 0);
}

TEST(Dispatch, HealthIsASortedMapWithGrowingUptime) {
  StateFixture f;
  auto a = f.call("health");
  auto b = f.call("health");
  ASSERT_TRUE(a.ok() && b.ok());
  std::vector<std::string> keys;
  for (const auto& [k, v] : a->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"capture", "methods", "ok", "scan", "serverFingerprint",
                                            "trace", "uptimeSeconds", "version"}));
  EXPECT_GT((*b)["uptimeSeconds"].get<double>(), (*a)["uptimeSeconds"].get<double>());
  EXPECT_EQ((*a)["methods"], capabilities(f.s)["methods"]);
  EXPECT_EQ((*a)["scan"], true);
}

TEST(Dispatch, TheTableIsTheOneListOfMethods) {
  const std::vector<std::string> names = {"health",       "capabilities.get", "lan.snapshot",
                                          "scan.tcp",     "capture.start",    "trace.udp",
                                          "events.since", "peer.revoke"};
  EXPECT_EQ(defaultMethodTable().names(), names);
  StateFixture f;
  EXPECT_EQ(capabilities(f.s)["methods"], JSON(names));
  // Every listed method dispatches; a name not in the table does not.
  for (const auto& n : names) {
    auto r = f.call(n, "{}");
    if (!r.ok()) {
      EXPECT_EQ(r.error().message.find("unknown method"), std::string::npos) << n;
    }
  }
  // Only the methods that just compute are answered on the I/O thread, and
  // only the three expensive ones take a slot.
  for (const auto& n : names) {
    const RPCMethod* m = defaultMethodTable().find(n);
    ASSERT_NE(m, nullptr) << n;
    EXPECT_EQ(m->computeOnly, n == "health" || n == "capabilities.get") << n;
    EXPECT_EQ(m->expensive, n == "scan.tcp" || n == "trace.udp" || n == "capture.start") << n;
    EXPECT_EQ(m->captureSwitch, n == "capture.start") << n;
  }
  EXPECT_EQ(defaultMethodTable().find("Health"), nullptr);
}

TEST(Dispatch, PeerRevokeRemovesTheSenderAndItsCachedKey) {
  StateFixture f;
  f.s.keyCache.put(f.sender.id, protocol::Key32{});
  auto r = f.call("peer.revoke");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(protocol::renderJSON(*r).value(),
            "{\"peerID\":\"" + f.sender.id + "\",\"revoked\":true}");
  EXPECT_FALSE(f.s.peers.get(f.sender.id).has_value());
  EXPECT_FALSE(f.s.keyCache.get(f.sender.id).has_value());
}

}  // namespace
}  // namespace tessivar
