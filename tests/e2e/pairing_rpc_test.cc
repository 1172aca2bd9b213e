// Pairing and the encrypted channel against the real daemon binary, spoken
// exactly as a phone speaks them.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>

#include <boost/asio.hpp>
#include <future>
#include <thread>

#include "protocol/base64.h"
#include "protocol/ids.h"
#include "tests/support/build_paths.h"
#include "tests/support/peer_client.h"

namespace tessivar::test {
namespace {

using protocol::JSON;

// Runs the real daemon binary and talks to it over loopback HTTP, first through the open pairing
// endpoints and then through sealed RPC envelopes. A phone has to pair before its envelopes mean
// anything to the daemon, so the RPC tests wait for ready(), pair, and only then seal, post and
// open calls. A refused envelope comes back as a plain HTTP error, which errorOf reads, while a
// method's own parameter error travels inside an encrypted reply with status 200. Tests that need
// a call still running point a scan at SilentListeners and wait for its first probe before they go
// on.
HttpReply post(const Daemon& d, const std::string& path, const std::string& body = {}) {
  return HTTPRequest("127.0.0.1", d.port(), "POST", path, body);
}

// A body that does not parse gives an empty string, so the comparison with the expected text fails
// and the test itself carries on.
std::string errorOf(const HttpReply& r) {
  auto j = protocol::parseJSON(r.body);
  std::string e;
  if (j) (void)protocol::readField(*j, "error", e);
  return e;
}

// Silent TCP listeners on loopback: every probe of them waits out the
// passive banner read, so a scan of N of them one at a time takes N × 250 ms.
struct SilentListeners {
  // Declared before the acceptors so that it is destroyed after them, since they refer to it. It
  // is never run: the kernel completes the handshakes by itself once a socket listens.
  boost::asio::io_context io;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors;
  std::vector<int> ports;
  explicit SilentListeners(int n) {
    for (int i = 0; i < n; ++i) {
      // Port 0 lets the kernel choose a free port, so tests running side by side do not clash.
      // This constructor opens, binds and listens in one go, which is why the port can be read
      // straight afterwards.
      auto a = std::make_unique<boost::asio::ip::tcp::acceptor>(
          io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
      ports.push_back(a->local_endpoint().port());
      acceptors.push_back(std::move(a));
    }
  }
  // Connections the kernel completed and queued for accept (nothing is ever
  // accepted, so a probe waits out its banner read).
  size_t queued() const {
    // For a listening socket Linux reports the current length of the accept queue in tcpi_unacked.
    // Nothing takes connections out of that queue, so a probe is still counted after it has moved
    // on to the next port.
    size_t n = 0;
    for (const auto& a : acceptors) {
      tcp_info info{};
      socklen_t len = sizeof info;
      // native_handle() is not a const method, hence the cast; the socket is only queried. A
      // listener whose query fails adds nothing to the sum.
      if (getsockopt(const_cast<boost::asio::ip::tcp::acceptor&>(*a).native_handle(), IPPROTO_TCP,
                     TCP_INFO, &info, &len) == 0) {
        n += info.tcpi_unacked;
      }
    }
    return n;
  }
  // True once some probe reached these listeners.
  bool waitForProbe(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    // Polls every 5 ms against the steady clock, so a change of the wall clock cannot stretch or
    // cut the wait. Callers assert the result, because their next step means nothing unless the
    // scan is already in flight.
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (queued() > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::string scanParams(int concurrency = 1) const {
    JSON p = JSON::object();
    p["target"] = "127.0.0.1";
    p["ports"] = ports;
    // At concurrency 1 the ports are probed one after another, so the length of the scan follows
    // from the number of listeners: 20 of them take about 20 × 250 ms = 5 s.
    p["concurrency"] = concurrency;
    // The banner read is what holds a probe on a listener that says nothing; without it the
    // connection would succeed at once and the scan would be over too soon to observe.
    p["grabBanner"] = true;
    return protocol::renderJSON(p).value();
  }
};

TEST(Pairing, PhonePairsWithTheCodeFromTheFileAndOthersFindItClosed) {
  Daemon d;
  ASSERT_TRUE(d.ready()) << d.err();
  // The apostrophe and angle brackets are there for the log line and the peer listing below, which
  // must both show the name as given, without escapes.
  Phone phone(d, "Jane's <phone>");
  auto paired = phone.pair();
  ASSERT_TRUE(paired.ok()) << paired.error().message;
  EXPECT_EQ(paired->daemon.peerID.size(), 32u);
  // The log line reaches the test by another way than the HTTP reply, so it is waited for and not
  // looked up at once.
  EXPECT_TRUE(
      d.process().waitForErr("paired peer " + paired->daemon.peerID + " name=\"Jane's <phone>\""));
  auto health = phone.ok("health");
  EXPECT_EQ(health.value("ok", false), true);
  EXPECT_EQ(health.value("serverFingerprint", ""), paired->daemon.serverFingerprint);

  // Pairing is closed for a second phone: challenge and complete alike.
  auto challenge = post(d, "/v1/pairing/challenge");
  EXPECT_EQ(challenge.status, 403);
  EXPECT_EQ(errorOf(challenge),
            "pairing is closed; re-open it on the companion to add another device");
  Phone other(d);
  auto refused = other.pair("00000000");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("403"), std::string::npos) << refused.error().message;

  // The same phone completing again is answered with its first pairing time,
  // even with a wrong code and pairing closed.
  auto again = post(d, "/v1/pairing/complete",
                    "{\"clientPublicKey\":\"" + phone.publicKeyB64() +
                        "\",\"pairingCode\":\"wrong\",\"name\":\"renamed\"}");
  ASSERT_EQ(again.status, 200) << again.body;
  auto againJSON = protocol::parseJSON(again.body).value();
  EXPECT_EQ(againJSON.value("createdAt", ""), paired->createdAt);
  EXPECT_EQ(againJSON.value("peerID", ""), paired->daemon.peerID);

  // The peer is on disk, named.
  auto list = run({daemonBinary(), "-config", d.config().string(), "-list-peers"});
  EXPECT_NE(list.out.find(paired->daemon.peerID), std::string::npos);
  EXPECT_NE(list.out.find("Jane's <phone>"), std::string::npos);
}

TEST(Pairing, EndpointRefusalsCarryTheirStatusAndText) {
  Daemon d(DaemonOptions{.extraArgs = {"-allow-repairing"}});
  ASSERT_TRUE(d.ready()) << d.err();
  for (const char* path : {"/v1/pairing/challenge", "/v1/pairing/complete", "/v1/rpc"}) {
    auto r = HTTPRequest("127.0.0.1", d.port(), "GET", path);
    EXPECT_EQ(r.status, 405) << path;
    EXPECT_EQ(errorOf(r), "POST required") << path;
  }
  // 32 bytes make 44 base64 characters, the last one a single '='. Taking the first 43 below
  // removes just that padding, which has to be enough for a refusal.
  std::string key32 = protocol::base64Encode(std::string(32, '\x09'));
  // The cases go deeper step by step: text that is no JSON, a field of the wrong type, keys one
  // byte too short and too long, missing padding, and characters of the URL-safe alphabet. The
  // last body passes all key checks, although its field name is in capitals, and fails only on the
  // code, so field names are matched without regard to case.
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"not json", 400, "bad JSON"},
      {"{\"clientPublicKey\": 5}", 400, "bad JSON"},
      {"{\"clientPublicKey\":\"" + protocol::base64Encode(std::string(31, 'a')) + "\"}", 400,
       "clientPublicKey must be base64 X25519 public key"},
      {"{\"clientPublicKey\":\"" + protocol::base64Encode(std::string(33, 'a')) + "\"}", 400,
       "clientPublicKey must be base64 X25519 public key"},
      {"{\"clientPublicKey\":\"" + key32.substr(0, 43) + "\"}", 400,
       "clientPublicKey must be base64 X25519 public key"},
      {"{\"clientPublicKey\":\"-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_\"}", 400,
       "clientPublicKey must be base64 X25519 public key"},
      {"{\"CLIENTPUBLICKEY\":\"" + key32 + "\",\"pairingCode\":\"1234567\"}", 403,
       "invalid or expired pairing code"},
  };
  for (const auto& c : cases) {
    auto r = post(d, "/v1/pairing/complete", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(errorOf(r), c.error) << c.body;
  }
  // A body whose first value does not end within 64 KiB is refused.
  EXPECT_EQ(post(d, "/v1/pairing/complete", std::string(70000, ' ')).status, 400);
}

// Points of small order give every phone the same shared secret (or none);
// they are refused before the pairing code is looked at, so the code stays
// usable.
TEST(Pairing, LowOrderClientKeysAreRefusedBeforeTheCodeIsUsed) {
  Daemon d;
  ASSERT_TRUE(d.ready()) << d.err();
  const std::string code = pairingCodeOf(d);
  // Takes two digits for each byte, so 64 digits give a 32-byte key. The number of digits must be
  // even, as the loop steps by two and would otherwise jump over the terminator.
  auto hex = [](const char* h) {
    std::string out;
    for (size_t i = 0; h[i] != 0; i += 2) {
      out.push_back(static_cast<char>(std::stoi(std::string(h + i, 2), nullptr, 16)));
    }
    return out;
  };
  // The values are little-endian, as X25519 keys are: a leading 01 followed by zeros is 1, and ec
  // ff … 7f is one less than p = 2^255 - 19, whose lowest byte is ed.
  for (const std::string& key :
       {std::string(32, '\0'),                                                       // 0
        hex("0100000000000000000000000000000000000000000000000000000000000000"),     // 1
        hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),     // order 8
        hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")}) {  // p - 1
    // Each request carries the correct code and a well-formed 32-byte key, so the value of the
    // point is the one thing left to refuse. The answer has the same text as for a malformed key.
    auto r = post(d, "/v1/pairing/complete",
                  "{\"clientPublicKey\":\"" + protocol::base64Encode(key) +
                      "\",\"pairingCode\":\"" + code + "\"}");
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(errorOf(r), "clientPublicKey must be base64 X25519 public key");
  }
  Phone phone(d);
  auto paired = phone.pair(code);
  ASSERT_TRUE(paired.ok()) << paired.error().message;
  EXPECT_EQ(phone.ok("health").value("ok", false), true);
}

TEST(Pairing, NinthChallengeFromOneAddressIsRefused) {
  Daemon d;
  ASSERT_TRUE(d.ready()) << d.err();
  std::string expires;
  for (int i = 0; i < 8; ++i) {
    auto r = post(d, "/v1/pairing/challenge");
    // Stops at the first refusal, because the ninth request only says something about the limit if
    // the eight before it were granted. No code is submitted here: asking for challenges alone
    // uses up the allowance.
    ASSERT_EQ(r.status, 200) << i;
    auto j = protocol::parseJSON(r.body).value();
    // The code stays in force: the same expiry every time.
    if (expires.empty()) expires = j.value("expiresAt", "");
    EXPECT_EQ(j.value("expiresAt", ""), expires);
    EXPECT_EQ(j.value("serverFingerprint", "").size(), 32u);
    // The code is meant to reach the phone by way of the host, through the file. If the challenge
    // repeated it, anyone who can reach the port could pair.
    EXPECT_FALSE(j.contains("pairingCode"));
  }
  auto ninth = post(d, "/v1/pairing/challenge");
  EXPECT_EQ(ninth.status, 429);
  EXPECT_EQ(errorOf(ninth), "too many pairing attempts; wait for the current code to expire");
}

TEST(Pairing, LinkPinningAnotherKeyIsRefused) {
  Daemon d;
  ASSERT_TRUE(d.ready()) << d.err();
  TempDir state;
  // Host, port and code are all right and only the fingerprint is not, so the refusal can have no
  // other cause.
  std::string link = "pellux-orvat://pair?host=127.0.0.1&port=" + std::to_string(d.port()) +
                     "&code=" + pairingCodeOf(d) + "&fingerprint=" + std::string(32, 'a');
  auto r = run({tessivar::test::ctlBinary(), "--state", state.path().string(), "pair", link});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("server fingerprint mismatch"), std::string::npos) << r.err;
  // Nothing was paired: the code is still good for the right link.
  auto fp = protocol::parseJSON(readFile(d.config() / "pairing-code.json"))
                .value()
                .value("serverFingerprint", "");
  std::string good = "pellux-orvat://pair?host=127.0.0.1&port=" + std::to_string(d.port()) +
                     "&code=" + pairingCodeOf(d) + "&fingerprint=" + fp;
  auto ok = run({tessivar::test::ctlBinary(), "--state", state.path().string(), "pair", good,
                 "--name", "cli"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  // The same state folder is used again, so the call finds the daemon and its key from the pairing
  // just made and needs no address.
  auto health =
      run({tessivar::test::ctlBinary(), "--state", state.path().string(), "call", "health"});
  EXPECT_EQ(health.status, 0) << health.err;
  EXPECT_NE(health.out.find("\"ok\": true"), std::string::npos) << health.out;
  auto unknown =
      run({tessivar::test::ctlBinary(), "--state", state.path().string(), "call", "nope"});
  // Status 1 stands for an error the daemon answered with, unlike the 2 above, where the client
  // itself refused the link.
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("unknown method \"nope\""), std::string::npos);
  EXPECT_EQ(fileMode(state.path() / "client.key"), 0600);
  EXPECT_EQ(fileMode(state.path() / "daemon.json"), 0600);
}

TEST(Rpc, CapabilitiesReportEveryKey) {
  Daemon d;
  ASSERT_TRUE(d.ready()) << d.err();
  Phone phone(d);
  ASSERT_TRUE(phone.pair().ok());
  auto caps = phone.ok("capabilities.get");
  // The keys are collected in the order of the reply and compared as a list, so moving a key fails
  // the test just as adding or dropping one does.
  std::vector<std::string> keys;
  for (const auto& [k, v] : caps.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "serverFingerprint", "methods", "scan",
                                            "capture", "trace", "lan", "security"}));
  EXPECT_EQ(caps["methods"],
            JSON::parse(R"(["health","capabilities.get","lan.snapshot","scan.tcp",)"
                        R"("capture.start","trace.udp","events.since","peer.revoke"])"));
  auto names = [](const JSON& o) {
    std::vector<std::string> k;
    for (const auto& [n, v] : o.items()) k.push_back(n);
    return k;
  };
  EXPECT_EQ(names(caps["scan"]),
            (std::vector<std::string>{"available", "bannerGrab", "maxPortsPerRequest",
                                      "maxConcurrency", "publicTargets"}));
  EXPECT_EQ(names(caps["capture"]),
            (std::vector<std::string>{"available", "requiresPCAPBuild", "maxDurationSeconds",
                                      "maxPackets", "maxSnapshotLength", "summary"}));
  EXPECT_EQ(names(caps["trace"]), (std::vector<std::string>{"udp", "tcp", "icmp"}));
  EXPECT_EQ(names(caps["lan"]), (std::vector<std::string>{"snapshot", "arp", "ndp"}));
  EXPECT_EQ(names(caps["security"]), (std::vector<std::string>{"encryptedRPC", "pairingEnabled",
                                                               "peerRevocation", "pairedPeers"}));
  EXPECT_EQ(caps["security"]["pairedPeers"], 1);
  EXPECT_EQ(caps["capture"]["available"], false);
  EXPECT_EQ(caps["capture"]["requiresPCAPBuild"], true);
  // The capture switch refuses before anything else, however often.
  for (int i = 0; i < 25; ++i) {
    // 25 tries are more than the 20 calls after which scan.tcp is rate limited in
    // RateLimitCountsPerPeerAndMethod. The text must stay the same on all of them and not turn
    // into a rate limit error.
    EXPECT_EQ(phone.rpcError("capture.start", "{}"),
              "capture disabled by host operator; restart tessivard with -allow-capture to enable");
  }
}

TEST(Rpc, EventsPageAndStayWithTheirPeer) {
  Daemon d(DaemonOptions{.extraArgs = {"-allow-repairing", "-allow-loopback-scan"}});
  ASSERT_TRUE(d.ready()) << d.err();
  Phone a(d, "a"), b(d, "b");
  ASSERT_TRUE(a.pair().ok());
  ASSERT_TRUE(b.pair().ok());
  // One listener is enough: each scan then reports a single open port, as the summary below
  // expects, and costs about 250 ms.
  SilentListeners one(1);
  for (int i = 0; i < 3; ++i) a.ok("scan.tcp", one.scanParams());

  auto page = [](Phone& p, int64_t cursor, int limit) {
    return p.ok("events.since", "{\"cursor\":" + std::to_string(cursor) +
                                    ",\"limit\":" + std::to_string(limit) + "}");
  };
  // A sees the global start event and its three scans, one page at a time.
  std::vector<std::string> kinds;
  int64_t cursor = 0;
  // Five rounds are expected, four with one event each and a fifth that is empty. The bound of ten
  // ends the loop if the cursor never gets to the end.
  for (int i = 0; i < 10; ++i) {
    auto p = page(a, cursor, 1);
    if (p["events"].empty()) {
      // An empty page hands back the cursor it was asked with, so a caller can store nextCursor
      // every time without losing its place.
      EXPECT_EQ(p["nextCursor"], cursor);
      break;
    }
    ASSERT_EQ(p["events"].size(), 1u);
    // Only growth is required, not steps of one, since rows that belong to other peers may lie
    // between two events this phone can see.
    EXPECT_GT(p["nextCursor"].get<int64_t>(), cursor);
    cursor = p["nextCursor"].get<int64_t>();
    kinds.push_back(p["events"][0]["kind"].get<std::string>());
    if (kinds.back() == "scan.tcp") {
      EXPECT_EQ(p["events"][0]["peerID"], a.peerID());
      EXPECT_EQ(p["events"][0]["summary"], "Companion scanned 127.0.0.1: 1 open ports");
    }
  }
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"companion.started", "scan.tcp", "scan.tcp", "scan.tcp"}));
  // B sees only the global event; params are optional.
  auto bAll = b.ok("events.since");
  ASSERT_EQ(bAll["events"].size(), 1u);
  EXPECT_EQ(bAll["events"][0]["kind"], "companion.started");
  EXPECT_EQ(b.rpcError("events.since", "{\"cursor\":\"x\"}"), "bad events params");
}

// A history row whose stored payload is not JSON makes a reply that cannot be
// serialised: 500 with our own words, not a failed call and not the JSON
// library's text. Paging past the row goes on.
TEST(Rpc, AStoredPayloadThatIsNotJSONAnswers500NamingTheEvent) {
  if (run({"sh", "-c", "command -v sqlite3"}).status != 0) {
    GTEST_SKIP() << "sqlite3 command-line tool not installed";
  }
  Daemon d;
  ASSERT_TRUE(d.ready()) << d.err();
  Phone phone(d);
  ASSERT_TRUE(phone.pair().ok());
  const std::string db = (d.config() / "events.sqlite").string();
  // The payload breaks off in the middle of an object, while the other columns hold ordinary
  // values. No peer is named in the row, and the phone is expected to come across it in its own
  // history. The SELECT in the same run prints the cursor the database assigned, which the error
  // text must repeat.
  auto insert = run({"sqlite3", db,
                     "INSERT INTO companion_events (id, created_at, kind, severity, summary, "
                     "payload_json, source) VALUES ('broken', '2026-03-14T09:26:53Z', "
                     "'lan.delta', 'info', 's', '{\"neighbors\":', 'tessivard'); "
                     "SELECT cursor FROM companion_events WHERE id = 'broken';"});
  ASSERT_EQ(insert.status, 0) << insert.err;
  const std::string cursor = insert.out.substr(0, insert.out.find('\n'));
  ASSERT_FALSE(cursor.empty());

  // Sealed and posted by hand, because the answer is a plain HTTP 500 and not an envelope that the
  // phone could open.
  auto r = phone.post(phone.seal(R"({"method":"events.since"})", nowMillis()));
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_EQ(r.headers["content-type"], "application/json");
  EXPECT_EQ(errorOf(r), "event broken at cursor " + cursor + ": stored payload is not JSON");
  EXPECT_EQ(r.body.find("json.exception"), std::string::npos) << r.body;

  // Starting from the broken row's own cursor leaves it out, so the call succeeds with an empty
  // page. One bad row therefore does not close off the history after it.
  auto after = phone.ok("events.since", "{\"cursor\":" + cursor + "}");
  EXPECT_EQ(after["events"], JSON::array());
  EXPECT_EQ(after["nextCursor"], std::stoll(cursor));
}

TEST(Rpc, RevokedPeerIsUnknownAfterwards) {
  Daemon d;
  ASSERT_TRUE(d.ready()) << d.err();
  Phone phone(d);
  ASSERT_TRUE(phone.pair().ok());
  // The call takes no parameters: a peer can only name itself here, by the envelope it sends.
  auto r = phone.ok("peer.revoke");
  EXPECT_EQ(r["revoked"], true);
  EXPECT_EQ(r["peerID"], phone.peerID());
  // The phone still holds its keys and can seal a correct envelope; it is the daemon that no
  // longer has the peer to open it with.
  auto next = phone.post(phone.seal(R"({"method":"health"})", nowMillis()));
  EXPECT_EQ(next.status, 401);
  EXPECT_EQ(errorOf(next), "unknown peer");
  // The last peer gone, pairing is open again.
  EXPECT_EQ(post(d, "/v1/pairing/challenge").status, 200);
  EXPECT_EQ(readFile(d.config() / "peers.json"), "{\n  \"peers\": {}\n}\n");
}

TEST(Rpc, EnvelopeRefusals) {
  Daemon d(DaemonOptions{.extraArgs = {"-allow-repairing"}});
  ASSERT_TRUE(d.ready()) << d.err();
  Phone phone(d), other(d, "other");
  ASSERT_TRUE(phone.pair().ok());
  ASSERT_TRUE(other.pair().ok());
  const std::string health = R"({"method":"health"})";

  // Replays: the first is answered, the second refused.
  auto env = phone.seal(health, nowMillis());
  auto first = phone.post(env);
  ASSERT_EQ(first.status, 200) << first.body;
  auto reply = phone.open(first);
  EXPECT_TRUE(reply.ok);
  // The very same envelope goes out again, with its nonce and its still fresh timestamp, so only
  // the memory of used nonces can refuse it.
  auto second = phone.post(env);
  EXPECT_EQ(second.status, 401);
  EXPECT_EQ(errorOf(second), "replayed nonce");

  // The reply carries the daemon's own timestamp in its associated data.
  auto replyEnv = protocol::decodeEncryptedEnvelope(first.body).value();
  EXPECT_NE(replyEnv.ts, env.ts + 1'000'000);
  // Key, nonce and ciphertext are the genuine ones and only the timestamp is swapped, so the
  // failure shows that it is authenticated. One millisecond before the request was sealed is a
  // time the reply cannot carry.
  EXPECT_FALSE(protocol::openEnvelope(phone.key(),
                                      protocol::EncryptedEnvelope{replyEnv.peerID, replyEnv.nonce,
                                                                  replyEnv.ciphertext, env.ts - 1},
                                      protocol::kRPCPath)
                   .ok());

  const std::string stale =
      "stale envelope timestamp (check that the phone and this host clocks are in sync)";
  // The cases lie one second on either side of a 300 s window, which leaves room for the time a
  // request takes. An envelope sealed 299 s behind is a little older on arrival and still passes
  // if it gets there within a second; one 301 s ahead must likewise arrive within a second to be
  // refused.
  struct Case {
    const char* what;
    int64_t ts;
    bool accepted;
  } windows[] = {{"299 s behind", -299'000, true},
                 {"299 s ahead", 299'000, true},
                 {"301 s behind", -301'000, false},
                 {"301 s ahead", 301'000, false}};
  for (const auto& c : windows) {
    auto r = phone.post(phone.seal(health, nowMillis() + c.ts));
    EXPECT_EQ(r.status, c.accepted ? 200 : 401) << c.what;
    if (!c.accepted) {
      EXPECT_EQ(errorOf(r), stale) << c.what;
    }
  }
  // A timestamp of zero is not taken as "none given"; it is judged like any other and is far too
  // old.
  auto zero = phone.post(phone.seal(health, 0));
  EXPECT_EQ(zero.status, 401);
  EXPECT_EQ(errorOf(zero), stale);

  // Another paired peer's identifier on our envelope: wrong key, wrong AAD.
  auto forged = phone.seal(health, nowMillis());
  forged.peerID = other.peerID();
  auto f = phone.post(forged);
  EXPECT_EQ(f.status, 401);
  EXPECT_EQ(errorOf(f), "decrypt failed");
  // The forged nonce never entered the replay cache: the genuine one still works.
  forged.peerID = phone.peerID();
  // If nonces were noted before decryption, a sender without the key could use one up and have the
  // genuine request refused as a replay.
  EXPECT_EQ(phone.post(forged).status, 200);

  // Valid base64 of 16 bytes, so it is the length of the nonce that is refused here, whereas the
  // ciphertext below is not base64 at all.
  auto badNonce = phone.seal(health, nowMillis());
  badNonce.nonce = protocol::base64Encode(std::string(16, 'n'));
  EXPECT_EQ(errorOf(phone.post(badNonce)), "bad nonce");
  auto badCipher = phone.seal(health, nowMillis());
  badCipher.ciphertext = "***";
  EXPECT_EQ(errorOf(phone.post(badCipher)), "bad ciphertext");
  auto unknown = phone.seal(health, nowMillis());
  unknown.peerID = std::string(32, '0');
  EXPECT_EQ(errorOf(phone.post(unknown)), "unknown peer");

  // None of these gets as far as a peer lookup. The last one is well-formed JSON, but its 2^20
  // filler characters and 13 others make 1,048,589 bytes, so its end lies beyond the 1 MiB that is
  // read.
  for (const std::string& body :
       {std::string("{"), std::string("[]"), std::string(R"({"peerID":1})"),
        std::string(R"({"ts":"soon"})"), "{\"peerID\":\"" + std::string(1 << 20, 'x') + "\"}"}) {
    auto r = phone.postRaw(body);
    EXPECT_EQ(r.status, 400) << body.substr(0, 30);
    EXPECT_EQ(errorOf(r), "bad encrypted envelope");
  }

  // A valid envelope is judged by its first JSON value within the 1 MiB the
  // channel reads, whatever follows it.
  for (size_t trailing : {size_t{10}, size_t{2} << 20}) {
    // Sealed anew in each round, since a nonce is accepted only once.
    auto env = phone.seal(health, nowMillis());
    auto r = phone.postRaw(protocol::renderJSON(env.toJSON()).value() + std::string(trailing, ' '));
    ASSERT_EQ(r.status, 200) << trailing << " " << r.body;
    EXPECT_TRUE(phone.open(r).ok) << trailing;
  }

  // Not JSON inside: an encrypted failure, status 200.
  auto notJSON = phone.post(phone.seal("this is not json", nowMillis()));
  ASSERT_EQ(notJSON.status, 200);
  auto nj = phone.open(notJSON);
  EXPECT_FALSE(nj.ok);
  EXPECT_EQ(nj.error, JSON("bad RPC JSON"));
  EXPECT_FALSE(nj.result.has_value());
}

// `params` is passed on as text: a number too large for the reader fails
// only a method that reads it, with that method's own parameter error.
TEST(Rpc, NumbersTooLargeForTheReaderFailOnlyTheMethodThatReadsThem) {
  Daemon d;
  ASSERT_TRUE(d.ready()) << d.err();
  Phone phone(d);
  ASSERT_TRUE(phone.pair().ok());
  // 1e400 is beyond the largest double, about 1.8e308. Where the number sits in a field the method
  // does not read, the call succeeds; in concurrency, cursor or maxHops it fails. The targets are
  // not contacted, because the parameters are refused first.
  struct Case {
    std::string plaintext;
    bool ok;
    std::string error;
  } cases[] = {
      {R"({"method":"health","params":{"x":1e400}})", true, ""},
      {R"({"method":"events.since","params":{"x":-1e400,"limit":1}})", true, ""},
      {R"({"method":"scan.tcp","params":{"target":"10.0.0.1","ports":[22],"concurrency":1e400}})",
       false, "bad scan params"},
      {R"({"method":"events.since","params":{"cursor":1e400}})", false, "bad events params"},
      {R"({"method":"trace.udp","params":{"target":"10.0.0.1","maxHops":1e999}})", false,
       "bad trace params"},
  };
  for (const auto& c : cases) {
    auto r = phone.post(phone.seal(c.plaintext, nowMillis()));
    // The status is 200 for the failing cases too, as their error is inside the encrypted reply.
    ASSERT_EQ(r.status, 200) << c.plaintext << " " << r.body;
    auto reply = phone.open(r);
    EXPECT_EQ(reply.ok, c.ok) << c.plaintext << " " << (reply.error ? reply.error->dump() : "");
    if (!c.ok) {
      EXPECT_EQ(reply.error, JSON(c.error)) << c.plaintext;
    }
  }
}

TEST(Rpc, RateLimitCountsPerPeerAndMethod) {
  Daemon d(DaemonOptions{.extraArgs = {"-allow-repairing"}});
  ASSERT_TRUE(d.ready()) << d.err();
  Phone phone(d), other(d, "other");
  ASSERT_TRUE(phone.pair().ok());
  ASSERT_TRUE(other.pair().ok());
  // Calls without parameters fail, yet each of them counts towards the limit, so twenty failures
  // use it up without a single scan.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(phone.rpcError("scan.tcp"), "bad scan params") << i;
  // These parameters are well formed and the limit still answers, so the twenty-first call is
  // refused for its number alone. The next two lines show that another method and another peer
  // each have a count of their own.
  EXPECT_EQ(phone.rpcError("scan.tcp", R"({"target":"127.0.0.1","ports":[1]})"),
            "scan.tcp rate limit exceeded");
  EXPECT_EQ(phone.rpcError("trace.udp"), "bad trace params");
  EXPECT_EQ(other.rpcError("scan.tcp"), "bad scan params");
  // Method names are matched exactly, capitals included.
  EXPECT_EQ(phone.rpcError("Health"), "unknown method \"Health\"");
}

TEST(Rpc, TwoLongCallsFillTheSlotsWhileCheapCallsAnswer) {
  Daemon d(DaemonOptions{.extraArgs = {"-allow-loopback-scan"}});
  ASSERT_TRUE(d.ready()) << d.err();
  Phone a(d);
  ASSERT_TRUE(a.pair().ok());
  // Each long scan has its own silent listeners: ~5 s at concurrency 1.
  SilentListeners first(20), second(20);
  // A phone may open several connections; each call here has its own.
  client::ClientState st(a.stateDir());
  auto c1 = client::RPCClient::open(st), c2 = client::RPCClient::open(st),
       c3 = client::RPCClient::open(st);
  ASSERT_TRUE(c1.ok() && c2.ok() && c3.ok());
  // The parameters are rendered in the capture, on this thread and before the task starts, so the
  // worker has its own copy.
  auto s1 = std::async(std::launch::async,
                       [&, p = first.scanParams()] { return (*c1)->call("scan.tcp", p); });
  // Waiting for a probe proves that the scan really holds its slot. Without this, the third call
  // below could get in before the first two and be accepted.
  ASSERT_TRUE(first.waitForProbe());
  auto s2 = std::async(std::launch::async,
                       [&, p = second.scanParams()] { return (*c2)->call("scan.tcp", p); });
  ASSERT_TRUE(second.waitForProbe());

  auto t0 = std::chrono::steady_clock::now();
  // Both methods draw on the same two slots. trace.udp is sent the parameters of a scan and still
  // gets the slot error, so the slots are checked before the parameters are read.
  for (const char* method : {"scan.tcp", "trace.udp"}) {
    auto third = (*c3)->call(method, first.scanParams());
    ASSERT_TRUE(third.ok());
    EXPECT_FALSE(third->ok);
    EXPECT_EQ(third->error, "too many expensive RPCs in flight") << method;
  }
  auto health = (*c3)->call("health", std::nullopt);
  ASSERT_TRUE(health.ok());
  EXPECT_TRUE(health->ok);
  EXPECT_TRUE(((*c3)->call("events.since", std::nullopt))->ok);
  EXPECT_TRUE(((*c3)->call("lan.snapshot", std::nullopt))->ok);
  // Three seconds is less than the roughly 5 s of one scan, so none of these replies can have
  // waited for a scan to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  // Both long scans end normally; a slot is free again afterwards.
  auto r1 = s1.get(), r2 = s2.get();
  ASSERT_TRUE(r1.ok() && r2.ok());
  EXPECT_TRUE(r1->ok && r2->ok);
  // A port that accepts the connection counts as open even when it never sends a banner.
  EXPECT_EQ(r1->result["open"].size(), 20u);
  // Only the success of the call matters, not whether port 1 is open.
  auto after = (*c3)->call("scan.tcp", R"({"target":"127.0.0.1","ports":[1]})");
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after->ok) << after->error;
}

TEST(Rpc, SigtermDuringALongCallShutsDownWithinTheBudget) {
  Daemon d(DaemonOptions{.extraArgs = {"-allow-loopback-scan"}});
  ASSERT_TRUE(d.ready()) << d.err();
  Phone phone(d);
  ASSERT_TRUE(phone.pair().ok());
  SilentListeners silent(60);  // 15 s at concurrency 1
  auto scan =
      std::async(std::launch::async, [&] { return phone.call("scan.tcp", silent.scanParams()); });
  ASSERT_TRUE(silent.waitForProbe());
  auto t0 = std::chrono::steady_clock::now();
  // The wait of 8 s is longer than the 5.5 s asked for below, so a slow shutdown shows up as a
  // measured time. Both are well under the 15 s of the scan, so the daemon cannot pass by letting
  // the scan run to its end.
  auto status = d.stop(std::chrono::seconds(8));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(5500));
  EXPECT_NE(d.err().find("tessivard shutting down"), std::string::npos);
  // What the call returned is not checked, since the daemon may be gone before it can reply.
  scan.wait();
}

}  // namespace
}  // namespace tessivar::test
