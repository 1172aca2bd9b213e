#include "protocol/envelope.h"

#include <gtest/gtest.h>

#include <limits>

#include "protocol/base64.h"

namespace tessivar::protocol {
namespace {

const std::string kPeer = "0123456789abcdef0123456789abcdef";
constexpr int64_t kTs = 1'700'000'000'123;

Key32 testKey() {
  Key32 k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i);
  return k;
}

std::array<uint8_t, 12> testNonce() {
  std::array<uint8_t, 12> n{};
  for (size_t i = 0; i < n.size(); ++i) n[i] = static_cast<uint8_t>(0x10 + i);
  return n;
}

std::string text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

TEST(Envelope, AssociatedDataIsPeerPathAndDecimalTimestamp) {
  EXPECT_EQ(associatedData(kPeer, kRPCPath, kTs), kPeer + "|/v1/rpc|1700000000123");
  EXPECT_EQ(associatedData("p", "/v1/rpc", 0), "p|/v1/rpc|0");
  EXPECT_EQ(associatedData("p", "/v1/rpc", -42), "p|/v1/rpc|-42");
  EXPECT_EQ(associatedData("", "", std::numeric_limits<int64_t>::min()), "||-9223372036854775808");
}

// Vectors computed independently with another AES-GCM implementation over
// key 00..1f, nonce 10..1b and the associated data shown.
TEST(Envelope, SealMatchesKnownAnswerAndRendersByteExact) {
  const std::string plaintext = R"({"method":"health"})";
  auto env =
      sealEnvelopeWithNonce(kPeer, testKey(), kRPCPath, kTs, testNonce(), asBytes(plaintext));
  ASSERT_TRUE(env.ok()) << env.error().message;
  EXPECT_EQ(env->nonce, "EBESExQVFhcYGRob");
  EXPECT_EQ(env->ciphertext, "Btz1cz2hVdfoTyp1ahgFJ79yMzb2Ul1wXlo1/lnaorNiDX4=");
  EXPECT_EQ(
      *renderJSON(env->toJSON()),
      R"({"peerID":"0123456789abcdef0123456789abcdef","nonce":"EBESExQVFhcYGRob",)"
      R"("ciphertext":"Btz1cz2hVdfoTyp1ahgFJ79yMzb2Ul1wXlo1/lnaorNiDX4=","ts":1700000000123})");

  // A negative timestamp keeps its minus sign in the associated data.
  const std::string reply = R"({"ok":true,"result":{"a":1}})";
  auto neg = sealEnvelopeWithNonce(kPeer, testKey(), kRPCPath, -42, testNonce(), asBytes(reply));
  ASSERT_TRUE(neg.ok());
  EXPECT_EQ(neg->ciphertext, "Btz3fWvzTsG/ECQ/fRwaJrskbDRg4DaT3cifGnLglSxZiEUXaMBDtHX/hYY=");
}

TEST(Envelope, SealDrawsAFreshNonceEachTimeAndOpens) {
  const std::string plaintext = R"({"method":"lan.snapshot"})";
  auto a = sealEnvelope(kPeer, testKey(), kRPCPath, kTs, asBytes(plaintext));
  auto b = sealEnvelope(kPeer, testKey(), kRPCPath, kTs, asBytes(plaintext));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_EQ(a->nonce.size(), 16u);
  for (const auto* env : {&*a, &*b}) {
    auto opened = openEnvelope(testKey(), *env, kRPCPath);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(text(opened->plaintext), plaintext);
    EXPECT_EQ(opened->nonce, *base64Decode(env->nonce));
  }
}

TEST(Envelope, AnyChangeOfBoundDataFailsToOpen) {
  auto sealed = sealEnvelope(kPeer, testKey(), kRPCPath, kTs, asBytes(R"({"method":"health"})"));
  ASSERT_TRUE(sealed.ok());
  Key32 otherKey = testKey();
  otherKey[31] ^= 1;
  auto flipFirstByte = [](std::string b64) {
    auto bytes = *base64Decode(b64);
    bytes[0] ^= 0x01;
    return base64Encode(bytes);
  };
  struct Case {
    const char* what;
    EncryptedEnvelope env;
    Key32 key;
    std::string path;
  } cases[] = {
      {"peerID",
       {"fedcba9876543210fedcba9876543210", sealed->nonce, sealed->ciphertext, kTs},
       testKey(),
       "/v1/rpc"},
      {"ts", {kPeer, sealed->nonce, sealed->ciphertext, kTs + 1}, testKey(), "/v1/rpc"},
      {"path", {kPeer, sealed->nonce, sealed->ciphertext, kTs}, testKey(), "/v1/rpc/"},
      {"nonce",
       {kPeer, flipFirstByte(sealed->nonce), sealed->ciphertext, kTs},
       testKey(),
       "/v1/rpc"},
      {"ciphertext",
       {kPeer, sealed->nonce, flipFirstByte(sealed->ciphertext), kTs},
       testKey(),
       "/v1/rpc"},
      {"key", *sealed, otherKey, "/v1/rpc"},
      {"short ciphertext", {kPeer, sealed->nonce, "AAAA", kTs}, testKey(), "/v1/rpc"},
  };
  for (const auto& c : cases) {
    auto r = openEnvelope(c.key, c.env, c.path);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().message, "decrypt failed") << c.what;
  }
  ASSERT_TRUE(openEnvelope(testKey(), *sealed, kRPCPath).ok());
}

TEST(Envelope, OpenChecksNonceThenCiphertextThenAuthentication) {
  auto sealed = sealEnvelope(kPeer, testKey(), kRPCPath, kTs, asBytes("{}"));
  ASSERT_TRUE(sealed.ok());
  struct Case {
    std::string nonce, ciphertext;
    const char* want;
  } cases[] = {
      {"AAAAAAAAAAAAAAAAAAAAAA==", sealed->ciphertext, "bad nonce"},  // 16 bytes
      {"AAAAAAAAAAAAAAA=", sealed->ciphertext, "bad nonce"},          // 11 bytes
      {"EBESExQVFhcYGRo-", sealed->ciphertext, "bad nonce"},          // URL-safe alphabet
      {"", sealed->ciphertext, "bad nonce"},
      {"AAAAAAAAAAAAAAAAAAAAAA==", "not base64!", "bad nonce"},
      {sealed->nonce, "not base64!", "bad ciphertext"},
      {sealed->nonce, sealed->ciphertext.substr(0, sealed->ciphertext.size() - 1),
       "bad ciphertext"},
      {sealed->nonce, "", "decrypt failed"},
  };
  for (const auto& c : cases) {
    auto r = openEnvelope(testKey(), {kPeer, c.nonce, c.ciphertext, kTs}, kRPCPath);
    ASSERT_FALSE(r.ok()) << c.nonce << " / " << c.ciphertext;
    EXPECT_EQ(r.error().message, c.want) << c.nonce << " / " << c.ciphertext;
  }
  // Line breaks inside base64 are skipped, as the decoder does everywhere.
  std::string broken = sealed->nonce;
  broken.insert(8, "\r\n");
  EXPECT_TRUE(openEnvelope(testKey(), {kPeer, broken, sealed->ciphertext, kTs}, kRPCPath).ok());
}

TEST(Envelope, DecodeReadsTheFirstValueWithLooseKeysAndStrictTypes) {
  auto env = decodeEncryptedEnvelope(
      R"( {"PEERID":"p","Nonce":"n","cipherText":"c","TS":-5,"extra":{"ts":"x"}} {"ignored")");
  ASSERT_TRUE(env.ok()) << env.error().message;
  EXPECT_EQ(env->peerID, "p");
  EXPECT_EQ(env->nonce, "n");
  EXPECT_EQ(env->ciphertext, "c");
  EXPECT_EQ(env->ts, -5);

  auto extremes = decodeEncryptedEnvelope(R"({"ts":-9223372036854775808})");
  ASSERT_TRUE(extremes.ok());
  EXPECT_EQ(extremes->ts, std::numeric_limits<int64_t>::min());
  auto empty = decodeEncryptedEnvelope("null");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->ts, 0);

  for (const char* bad :
       {"", "{", "[]", R"("envelope")", R"({"ts":"1700000000123"})", R"({"ts":1.5})",
        R"({"ts":1e3})", R"({"ts":9223372036854775808})", R"({"ts":true})", R"({"peerID":5})",
        R"({"nonce":["a"]})", R"({"ciphertext":{}})"}) {
    EXPECT_FALSE(decodeEncryptedEnvelope(bad).ok()) << bad;
  }
}

TEST(Envelope, TimestampFreshnessWindow) {
  constexpr int64_t now = 1'700'000'000'000;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t ts, now;
    bool fresh;
  } cases[] = {
      {now, now, true},
      {now - 300'000, now, true},
      {now - 300'001, now, false},
      {now + 300'000, now, true},
      {now + 300'001, now, false},
      {0, now, false},
      {0, 0, false},  // zero is refused even when it matches the clock
      {1, 0, true},
      {kMin, now, false},
      {kMax, now, false},
      {kMax, kMin, false},
      {kMin, kMax, false},
      {kMax, kMax, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(envelopeTimestampFresh(c.ts, c.now), c.fresh) << c.ts << " at " << c.now;
  }
}

TEST(RpcRequest, KeepsParamsAsTheirRawText) {
  struct Case {
    const char* plaintext;
    const char* method;
    std::optional<std::string> params;
  } cases[] = {
      {R"({"method":"health"})", "health", std::nullopt},
      {R"({"method":"scan.tcp","params":null})", "scan.tcp", "null"},
      {R"({"method":"x","params": {"a": [1, "}"] , "b":"\"]"} })", "x",
       R"({"a": [1, "}"] , "b":"\"]"})"},
      {R"({"METHOD":"m","Params":  1.0 ,"z":2})", "m", "1.0"},
      {R"({"params":[1,2],"method":"m"})", "m", "[1,2]"},
      {R"({"params":"s","params":[2]})", "", "[2]"},       // repeated: the last one
      {R"({"PARAMS":1,"params":2,"Params":3})", "", "2"},  // the exact key first
      {R"({"PARAMS":1,"Params":3})", "", "1"},             // else the first folded
      {R"({"\u0070arams":true})", "", "true"},             // escaped key
      {R"({"method":"m","paramsx":1})", "m", std::nullopt},
      {"null", "", std::nullopt},
      {" \n{ } \n", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = decodeRPCRequest(c.plaintext);
    ASSERT_TRUE(r.ok()) << c.plaintext << ": " << r.error().message;
    EXPECT_EQ(r->method, c.method) << c.plaintext;
    EXPECT_EQ(r->params, c.params) << c.plaintext;
  }
}

TEST(RpcRequest, RefusesWhatIsNotOneRequestRecord) {
  for (const char* bad : {"", "not json", R"({"method":"health"} x)", R"({"method":1})", "[]",
                          R"("health")", R"({"method":"health")"}) {
    EXPECT_FALSE(decodeRPCRequest(bad).ok()) << bad;
  }
}

TEST(RpcRequest, EncodesForClientsAndDecodesBack) {
  RPCRequest req{"scan.tcp", R"( {"host":"192.0.2.1","ports":[22,443]} )"};
  auto text = req.encode();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"method":"scan.tcp","params":{"host":"192.0.2.1","ports":[22,443]}})");
  auto back = decodeRPCRequest(*text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->params, R"({"host":"192.0.2.1","ports":[22,443]})");

  EXPECT_EQ(*(RPCRequest{"health", std::nullopt}.encode()), R"({"method":"health"})");
  EXPECT_FALSE((RPCRequest{"x", "{oops"}.encode().ok()));
}

TEST(RpcResponse, EncodesWithOptionalFieldsLeftOutAndDecodesBack) {
  RPCResponse ok{true, JSON::parse(R"({"b":1,"a":"<x>"})"), std::nullopt};
  EXPECT_EQ(*ok.encode(), R"({"ok":true,"result":{"b":1,"a":"\u003cx\u003e"}})");
  RPCResponse failed{false, std::nullopt, JSON("bad RPC JSON")};
  EXPECT_EQ(*failed.encode(), R"({"ok":false,"error":"bad RPC JSON"})");
  EXPECT_EQ(*RPCResponse{}.encode(), R"({"ok":false})");

  auto back = decodeRPCResponse(R"({"OK":true,"result":[1,2],"error":null})");
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->ok);
  ASSERT_TRUE(back->result.has_value());
  EXPECT_EQ(*back->result, JSON::parse("[1,2]"));
  EXPECT_FALSE(back->error.has_value());

  auto err = decodeRPCResponse(*failed.encode());
  ASSERT_TRUE(err.ok());
  EXPECT_FALSE(err->ok);
  EXPECT_EQ(*err->error, JSON("bad RPC JSON"));

  EXPECT_FALSE(decodeRPCResponse(R"({"ok":"true"})").ok());
  EXPECT_FALSE(decodeRPCResponse("").ok());
}

TEST(RpcChannel, RequestAndReplyEachBindTheirOwnTimestamp) {
  // The phone seals a request; the daemon opens it, answers under its own
  // clock, and the phone must open the reply with the reply's timestamp.
  const Key32 key = testKey();
  auto reqText = RPCRequest{"health", std::nullopt}.encode();
  auto request = sealEnvelope(kPeer, key, kRPCPath, kTs, asBytes(*reqText));
  ASSERT_TRUE(request.ok());
  auto wire = renderJSON(request->toJSON());
  auto received = decodeEncryptedEnvelope(*wire);
  ASSERT_TRUE(received.ok());
  auto opened = openEnvelope(key, *received, kRPCPath);
  ASSERT_TRUE(opened.ok());
  auto decoded = decodeRPCRequest(text(opened->plaintext));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->method, "health");

  const int64_t replyTs = kTs + 250;
  auto replyText = RPCResponse{true, JSON::object(), std::nullopt}.encode();
  auto reply = sealEnvelope(received->peerID, key, kRPCPath, replyTs, asBytes(*replyText));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->ts, replyTs);
  EXPECT_NE(reply->nonce, request->nonce);

  EncryptedEnvelope withRequestTs = *reply;
  withRequestTs.ts = kTs;
  EXPECT_FALSE(openEnvelope(key, withRequestTs, kRPCPath).ok());
  auto openedReply = openEnvelope(key, *reply, kRPCPath);
  ASSERT_TRUE(openedReply.ok());
  EXPECT_EQ(text(openedReply->plaintext), R"({"ok":true,"result":{}})");
}

}  // namespace
}  // namespace tessivar::protocol
