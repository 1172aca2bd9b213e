#include "protocol/crypto.h"

#include <gtest/gtest.h>

namespace tessivar::protocol {
namespace {

Bytes unhex(std::string_view h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Key32 key32(std::string_view h) {
  Bytes b = unhex(h);
  Key32 k{};
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

TEST(Crypto, Sha256AndHex) {
  EXPECT_EQ(hexLower(sha256(asBytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hexLower(sha256({})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hexLower(unhex("00ff10ab")), "00ff10ab");
}

TEST(Crypto, HkdfMatchesRfc5869) {
  const Bytes ikm(22, 0x0b);
  auto okm =
      hkdfSHA256(ikm, unhex("000102030405060708090a0b0c"), unhex("f0f1f2f3f4f5f6f7f8f9"), 42);
  ASSERT_TRUE(okm.ok()) << okm.error().message;
  EXPECT_EQ(hexLower(*okm),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // Test case 3: no salt and no info.
  auto okm3 = hkdfSHA256(ikm, {}, {}, 42);
  ASSERT_TRUE(okm3.ok()) << okm3.error().message;
  EXPECT_EQ(hexLower(*okm3),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
  // A prefix of the output is the shorter output.
  auto okm16 = hkdfSHA256(ikm, {}, {}, 16);
  ASSERT_TRUE(okm16.ok());
  EXPECT_EQ(hexLower(*okm16), "8da4e775a563c18f715f802a063c5a31");
}

TEST(Crypto, X25519MatchesRfc7748) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  };
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      // The top bit of this u-coordinate is set and must be ignored.
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& c : cases) {
    auto r = x25519Agree(key32(c.scalar), unhex(c.u));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(hexLower(*r), c.out);
  }
}

constexpr const char* kAlicePriv =
    "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr const char* kAlicePub =
    "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr const char* kBobPriv = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
constexpr const char* kBobPub = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
constexpr const char* kShared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

TEST(Crypto, X25519KeyExchangeMatchesRfc7748) {
  EXPECT_EQ(hexLower(*x25519PublicKey(key32(kAlicePriv))), kAlicePub);
  EXPECT_EQ(hexLower(*x25519PublicKey(key32(kBobPriv))), kBobPub);
  EXPECT_EQ(hexLower(*x25519Agree(key32(kAlicePriv), unhex(kBobPub))), kShared);
  EXPECT_EQ(hexLower(*x25519Agree(key32(kBobPriv), unhex(kAlicePub))), kShared);
}

TEST(Crypto, ChannelKeyIsHkdfOfTheSharedSecretOnBothSides) {
  auto want = hkdfSHA256(unhex(kShared), asBytes("tessivar-companion-v0.3"),
                         asBytes("tessivar-rpc-aes-gcm"), 32);
  ASSERT_TRUE(want.ok());
  auto a = deriveChannelKey(key32(kAlicePriv), unhex(kBobPub));
  auto b = deriveChannelKey(key32(kBobPriv), unhex(kAlicePub));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(hexLower(*a), hexLower(*want));
  EXPECT_EQ(hexLower(*b), hexLower(*want));
}

TEST(Crypto, X25519RefusesLowOrderAndMisSizedKeys) {
  const Key32 priv = key32(kAlicePriv);
  for (const char* point : {
           "0000000000000000000000000000000000000000000000000000000000000000",
           "0100000000000000000000000000000000000000000000000000000000000000",
           "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
           "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       }) {
    auto r = x25519Agree(priv, unhex(point));
    ASSERT_FALSE(r.ok()) << point;
    EXPECT_EQ(r.error().message, "x25519: bad input point: low order point") << point;
    EXPECT_FALSE(deriveChannelKey(priv, unhex(point)).ok()) << point;
  }
  for (size_t n : {0u, 31u, 33u}) {
    auto r = x25519Agree(priv, Bytes(n, 9));
    ASSERT_FALSE(r.ok()) << n;
    EXPECT_EQ(r.error().message, "x25519: bad public key length");
  }
}

TEST(Crypto, GeneratedKeysAgree) {
  auto a = x25519GenerateKey();
  auto b = x25519GenerateKey();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  auto ab = x25519Agree(*a, *x25519PublicKey(*b));
  auto ba = x25519Agree(*b, *x25519PublicKey(*a));
  ASSERT_TRUE(ab.ok() && ba.ok());
  EXPECT_EQ(*ab, *ba);
}

// AES-256-GCM test cases 13, 14 and 16 of the published GCM test vectors.
TEST(Crypto, AesGcmMatchesKnownAnswers) {
  struct Case {
    const char *key, *nonce, *plain, *aad, *sealed;
  };
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "00000000000000000000000000000000", "",
       "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a"
       "6b5"
       "25b16aedf5aa0de657ba637b39",
       "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10568"
       "28838"
       "c5f61e6393ba7a0abcc9f662"
       "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& c : cases) {
    auto sealed = aesGCMSeal(key32(c.key), unhex(c.nonce), unhex(c.plain), unhex(c.aad));
    ASSERT_TRUE(sealed.ok()) << sealed.error().message;
    EXPECT_EQ(hexLower(*sealed), c.sealed);
    auto opened = aesGCMOpen(key32(c.key), unhex(c.nonce), unhex(c.sealed), unhex(c.aad));
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(hexLower(*opened), c.plain);
  }
}

TEST(Crypto, AesGcmOpenRefusesAnyTampering) {
  const Key32 key = key32(kShared);
  const Bytes nonce = unhex("0102030405060708090a0b0c");
  const std::string plain = R"({"id":"1","method":"health"})";
  const std::string aad = "peer|/v1/rpc|1765674676000";
  auto sealed = aesGCMSeal(key, nonce, asBytes(plain), asBytes(aad));
  ASSERT_TRUE(sealed.ok());
  ASSERT_EQ(sealed->size(), plain.size() + 16);
  auto opened = aesGCMOpen(key, nonce, *sealed, asBytes(aad));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(std::string(opened->begin(), opened->end()), plain);

  auto refused = [&](const Key32& k, const Bytes& n, const Bytes& s, std::string_view a) {
    auto r = aesGCMOpen(k, n, s, asBytes(a));
    return !r.ok() && r.error().message == "cipher: message authentication failed";
  };
  Bytes ct = *sealed;
  ct[0] ^= 0x01;
  EXPECT_TRUE(refused(key, nonce, ct, aad)) << "ciphertext";
  Bytes tag = *sealed;
  tag.back() ^= 0x80;
  EXPECT_TRUE(refused(key, nonce, tag, aad)) << "tag";
  EXPECT_TRUE(refused(key, nonce, *sealed, "peer|/v1/rpc|1765674676001")) << "aad";
  EXPECT_TRUE(refused(key, nonce, *sealed, "")) << "missing aad";
  Bytes nonce2 = nonce;
  nonce2[11] ^= 0x01;
  EXPECT_TRUE(refused(key, nonce2, *sealed, aad)) << "nonce";
  Key32 key2 = key;
  key2[31] ^= 0x01;
  EXPECT_TRUE(refused(key2, nonce, *sealed, aad)) << "key";
  Bytes cut(sealed->begin(), sealed->end() - 1);
  EXPECT_TRUE(refused(key, nonce, cut, aad)) << "truncated";
  EXPECT_TRUE(refused(key, nonce, Bytes(15), aad)) << "shorter than a tag";

  EXPECT_FALSE(aesGCMSeal(key, Bytes(11), asBytes(plain), {}).ok());
  EXPECT_FALSE(aesGCMOpen(key, Bytes(16), *sealed, asBytes(aad)).ok());
}

TEST(Crypto, ConstantTimeEqualComparesLengthAndBytes) {
  EXPECT_TRUE(constantTimeEqual("", ""));
  EXPECT_TRUE(constantTimeEqual("abc", "abc"));
  EXPECT_FALSE(constantTimeEqual("abc", "abd"));
  EXPECT_FALSE(constantTimeEqual("abc", "ab"));
  EXPECT_FALSE(constantTimeEqual("", "a"));
}

TEST(Crypto, RandomBytesFillsTheBuffer) {
  std::array<uint8_t, 64> a{}, b{};
  ASSERT_TRUE(randomBytes(a).ok());
  ASSERT_TRUE(randomBytes(b).ok());
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<uint8_t, 64>{}));
  std::array<uint8_t, 8> wiped{1, 2, 3, 4, 5, 6, 7, 8};
  secureWipe(wiped);
  EXPECT_EQ(wiped, (std::array<uint8_t, 8>{}));
}

}  // namespace
}  // namespace tessivar::protocol
