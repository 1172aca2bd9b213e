/*
 * Exercises the server's long-term X25519 key file and what is derived from it: the public key,
 * the fingerprint and the channel key shared with a peer. Most tests put a file in a temporary
 * directory, load it with loadOrCreateServerKeys and compare the result with fixed vectors or with
 * the protocol functions called directly. A demand that recurs is that an existing file stays byte
 * for byte as it was, whether it is accepted or refused. The last test covers the in-memory store
 * of shared keys and touches no files.
 */
#include "daemon/channel/server_keys.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "daemon/channel/key_cache.h"
#include "protocol/base64.h"
#include "protocol/ids.h"
#include "tests/support/support.h"

namespace tessivar {
namespace {

using test::TempDir;

// RFC 7748 section 6.1: Alice's and Bob's key pairs and their shared secret.
constexpr char kAlicePrivB64[] = "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=";
constexpr char kBobPrivB64[] = "XasIfmJKikt54X+Lg4AO5m87sSkmGLb9HC+LJ/+I4Os=";
constexpr char kAlicePubHex[] = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr char kBobPubHex[] = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
// HKDF-SHA-256 of their shared secret with the channel salt and info,
// computed independently with `openssl kdf ... HKDF`.
constexpr char kAliceBobChannelKeyHex[] =
    "d2f6c1f27474b62ff6c2ccf2f30f7f71c8716b82443af8836dfc115621703cd9";

// Reads two digits at a time, so "ec" becomes 236. An odd last digit is dropped, and std::stoi
// throws when a pair does not start with a hex digit; the inputs are literals of even length.
protocol::Bytes fromHex(std::string_view hex) {
  protocol::Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Overwrites the named file and loads it. It checks with EXPECT because a fatal ASSERT expands to
// a bare return, which does not compile in a function that returns a value.
ServerKeys loadFrom(const TempDir& dir, const std::string& name, const std::string& content) {
  test::writeFile(dir / name, content);
  auto keys = loadOrCreateServerKeys((dir / name).string());
  EXPECT_TRUE(keys.ok()) << (keys.ok() ? "" : keys.error().message);
  return std::move(keys).value();
}

TEST(ServerKeys, FreshDirectoryGetsA45ByteKeyFileAndTheSameFingerprintLater) {
  TempDir dir;
  const std::string path = (dir / "server.key").string();
  auto first = loadOrCreateServerKeys(path);
  ASSERT_TRUE(first.ok()) << first.error().message;

  const std::string text = test::readFile(path);
  // 32 bytes make 11 groups of four base64 characters, 44 in all, and the newline is the 45th.
  ASSERT_EQ(text.size(), 45u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(test::fileMode(path), 0600);
  auto priv = protocol::base64Decode(text.substr(0, 44));
  ASSERT_TRUE(priv.has_value());
  ASSERT_EQ(priv->size(), 32u);
  protocol::Key32 privKey{};
  std::copy(priv->begin(), priv->end(), privKey.begin());
  auto pub = protocol::x25519PublicKey(privKey);
  ASSERT_TRUE(pub.ok());
  EXPECT_EQ(first->publicKeyBytes(), *pub);
  EXPECT_EQ(first->publicKeyB64(), protocol::base64Encode(*pub));
  EXPECT_EQ(first->fingerprint(), protocol::keyFingerprint(*pub));
  EXPECT_EQ(first->path(), path);

  // Each round stands for a later start of the daemon. The fingerprint must hold, and so must the
  // file's text, which would catch a load that writes the key back in another form.
  for (int start = 0; start < 2; ++start) {
    auto again = loadOrCreateServerKeys(path);
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again->fingerprint(), first->fingerprint());
    EXPECT_EQ(test::readFile(path), text);
  }

  // A second directory must yield another identity, which a constant or deterministic key would
  // fail.
  TempDir other;
  auto fresh = loadOrCreateServerKeys((other / "server.key").string());
  ASSERT_TRUE(fresh.ok());
  EXPECT_NE(fresh->fingerprint(), first->fingerprint());
}

TEST(ServerKeys, HandWrittenFileWithBlanksAroundTheKeyLoads) {
  TempDir dir;
  const std::string b64 = kAlicePrivB64;
  for (const std::string& content :
       {b64, b64 + "\r\n", "  " + b64 + " \t\n", "\n\n" + b64 + "\r\n\r\n"}) {
    ServerKeys keys = loadFrom(dir, "server.key", content);
    EXPECT_EQ(protocol::hexLower(keys.publicKeyBytes()), kAlicePubHex) << quoteGo(content);
    // The fingerprint is the identifier function of the public key.
    EXPECT_EQ(keys.fingerprint(), "300c9c9603b92a4b39ed3958bf924011");
    EXPECT_EQ(test::readFile(dir / "server.key"), content) << "a loaded key is never rewritten";
  }
}

TEST(ServerKeys, RefusesAFileThatIsNotExactly32BytesAndLeavesItAlone) {
  struct Case {
    std::string content;
    std::string wantInError;
  } cases[] = {
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==\n", "31"},      // 31 bytes
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n", "33"},      // 33 bytes
      {"", "0"},                                                     // empty is not missing
      {" \r\n", "0"},                                                // blank is not missing
      {"dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo\n", "base64"},   // padding missing
      {"dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LC-=\n", "base64"},  // URL-safe alphabet
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir / "server.key";
    // The mode differs from the 0600 that creation gives, so replacing the file or changing its
    // mode would show at the end of the loop, even if the content came out the same.
    test::writeFile(path, c.content, 0640);
    // Existence decides, not content: an empty or blank file counts as a key of 0 bytes and is
    // refused. Generating a new key over it would silently change the server's fingerprint.
    auto keys = loadOrCreateServerKeys(path.string());
    ASSERT_FALSE(keys.ok()) << quoteGo(c.content);
    EXPECT_NE(keys.error().message.find(c.wantInError), std::string::npos) << keys.error().message;
    EXPECT_EQ(test::readFile(path), c.content);
    EXPECT_EQ(test::fileMode(path), 0640);
  }
}

TEST(ServerKeys, ReadErrorsOtherThanAbsenceAreReturnedNotRepaired) {
  TempDir dir;
  // A directory in the key's place gives a read error that is not absence, and only absence may
  // lead to a new key.
  std::filesystem::create_directory(dir / "server.key");
  auto keys = loadOrCreateServerKeys((dir / "server.key").string());
  ASSERT_FALSE(keys.ok());
  EXPECT_NE(keys.error().message.find("is a directory"), std::string::npos) << keys.error().message;

  // Here the parent is absent. It is not created on the way; the call fails and passes on the
  // system's reason.
  auto missingDir = loadOrCreateServerKeys((dir / "no-such-dir" / "server.key").string());
  ASSERT_FALSE(missingDir.ok());
  EXPECT_NE(missingDir.error().message.find("no such file or directory"), std::string::npos)
      << missingDir.error().message;
}

TEST(ServerKeys, BothSidesDeriveTheSameChannelKey) {
  // Both strings feed the key derivation, so one byte more or less, such as a counted terminator,
  // would change every channel key. The lengths are therefore fixed at compile time.
  static_assert(protocol::kChannelSalt.size() == 23 && protocol::kChannelInfo.size() == 20);
  TempDir dir;
  ServerKeys alice = loadFrom(dir, "alice.key", std::string(kAlicePrivB64) + "\n");
  ServerKeys bob = loadFrom(dir, "bob.key", std::string(kBobPrivB64) + "\n");

  // Alice's private key meets Bob's public key, then the reverse; Diffie-Hellman makes the two
  // secrets equal. The fixed hex value below also catches a change that would alter both sides in
  // the same way.
  auto ab = alice.sharedKey(fromHex(kBobPubHex));
  auto ba = bob.sharedKey(alice.publicKeyBytes());
  ASSERT_TRUE(ab.ok()) << ab.error().message;
  ASSERT_TRUE(ba.ok()) << ba.error().message;
  EXPECT_EQ(*ab, *ba);
  EXPECT_EQ(protocol::hexLower(*ab), kAliceBobChannelKeyHex);

  // A fresh pair agrees with the server the same way a phone would.
  auto phonePriv = protocol::x25519GenerateKey();
  ASSERT_TRUE(phonePriv.ok());
  auto phonePub = protocol::x25519PublicKey(*phonePriv);
  ASSERT_TRUE(phonePub.ok());
  // The phone's side calls the protocol function with a bare private key, so agreement does not
  // rest on ServerKeys being used at both ends.
  auto phoneSide = protocol::deriveChannelKey(*phonePriv, alice.publicKeyBytes());
  auto serverSide = alice.sharedKey(*phonePub);
  ASSERT_TRUE(phoneSide.ok() && serverSide.ok());
  EXPECT_EQ(*phoneSide, *serverSide);
}

TEST(ServerKeys, SharedKeyRefusesMalformedAndLowOrderPeerKeys) {
  TempDir dir;
  ServerKeys keys = loadFrom(dir, "server.key", std::string(kAlicePrivB64) + "\n");
  // The first three fail on length: 0, 31 and 33 bytes. The others have the right length but low
  // order, so X25519 would give an all-zero secret whatever the private key is.
  const protocol::Bytes refused[] = {
      {},
      protocol::Bytes(31, 0x42),
      protocol::Bytes(33, 0x42),
      protocol::Bytes(32, 0x00),  // the zero point
      fromHex("0100000000000000000000000000000000000000000000000000000000000000"),  // order 1
      fromHex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),  // p - 1
      fromHex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),  // order 8
  };
  for (const auto& pub : refused) {
    auto k = keys.sharedKey(pub);
    EXPECT_FALSE(k.ok()) << protocol::hexLower(pub);
  }
}

TEST(SharedKeyCache, StoresAndReturnsCopies) {
  SharedKeyCache cache;
  EXPECT_FALSE(cache.get("a").has_value());

  protocol::Key32 key{};
  key.fill(0x11);
  cache.put("a", key);
  key.fill(0x22);  // the caller's buffer is not the stored one
  auto got = cache.get("a");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ((*got)[0], 0x11);
  got->fill(0x33);  // nor is the returned copy
  // The first byte was checked through the earlier copy; the last byte shows that the whole array
  // was kept.
  EXPECT_EQ((*cache.get("a"))[31], 0x11);

  // A second put under the same id replaces the value: key now holds 0x22, and that is what comes
  // back.
  cache.put("a", key);
  EXPECT_EQ((*cache.get("a"))[0], 0x22);
  cache.put("b", key);
  cache.remove("a");
  // Removing an id that was never stored is allowed and leaves the other entries alone.
  cache.remove("never-there");
  EXPECT_FALSE(cache.get("a").has_value());
  EXPECT_TRUE(cache.get("b").has_value());
}

}  // namespace
}  // namespace tessivar
