// TLS facts without a network: version and suite names, expiry arithmetic,
// the self-signed rules on certificates made here, and the leaf description.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include "daemon/scan/tls_inspect.h"
#include "protocol/rfc3339.h"
#include "tests/support/test_certs.h"

namespace tessivar {
namespace {

using namespace std::chrono_literals;
using SysClock = std::chrono::system_clock;
using test::CertOptions;
using test::makeTestCert;

TEST(ScanTLS, VersionNames) {
  struct Case {
    int v;
    std::string want;
  } cases[] = {{0x0301, "TLS 1.0"}, {0x0302, "TLS 1.1"}, {0x0303, "TLS 1.2"}, {0x0304, "TLS 1.3"},
               {0x0300, "0x0300"},  {0xfefd, "0xfefd"},  {0x7f1c, "0x7f1c"},  {0, "0x0000"}};
  for (const auto& c : cases) EXPECT_EQ(tlsVersionName(c.v), c.want);
}

TEST(ScanTLS, SuiteNames) {
  EXPECT_EQ(unnamedCipherSuite(0xfefe), "0xFEFE");
  EXPECT_EQ(unnamedCipherSuite(0x00ab), "0x00AB");

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                        SSL_CTX_free);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  struct Case {
    unsigned char id[2];
    std::string want;
  } cases[] = {{{0x13, 0x01}, "TLS_AES_128_GCM_SHA256"},
               {{0xc0, 0x2f}, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
               {{0xc0, 0x14}, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA"},
               {{0xcc, 0xa8}, "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"}};
  for (const auto& c : cases) {
    const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl.get(), c.id);
    ASSERT_NE(cipher, nullptr) << c.want;
    EXPECT_EQ(cipherSuiteName(cipher), c.want);
  }
}

TEST(ScanTLS, ServerNameOnlyForHostNames) {
  EXPECT_EQ(tlsServerName("10.0.0.1"), "");
  EXPECT_EQ(tlsServerName("fe80::1"), "");
  EXPECT_EQ(tlsServerName("printer.lan"), "printer.lan");
}

TEST(ScanTLS, DaysUntilExpiryTruncatesTowardZero) {
  auto now = SysClock::now();
  struct Case {
    std::chrono::seconds in;
    int64_t want;
  } cases[] = {{36h, 1}, {23h, 0},   {-30h, -1},       {-10h, 0},
               {48h, 2}, {-48h, -2}, {47h + 59min, 1}, {24h * 825, 825}};
  for (const auto& c : cases) {
    EXPECT_EQ(daysUntilExpiry(now + c.in, now), c.want) << c.in.count();
  }
}

TEST(ScanTLS, SelfSignedRules) {
  struct Case {
    const char* name;
    CertOptions options;
    bool want;
  };
  CertOptions ca;  // version 3, CA:TRUE, SHA-256
  CertOptions noBC = ca;
  noBC.basicConstraints = false;
  CertOptions notCA = ca;
  notCA.isCA = false;
  CertOptions kuCertSign = ca;
  kuCertSign.keyUsage = "critical,keyCertSign,cRLSign";
  CertOptions kuNoCertSign = ca;
  kuNoCertSign.keyUsage = "critical,digitalSignature,keyEncipherment";
  CertOptions v1 = ca;
  v1.version3 = false;
  CertOptions sha1 = ca;
  sha1.digest = "SHA1";
  CertOptions md5 = ca;
  md5.digest = "MD5";
  md5.rsaKey = true;
  CertOptions rsa256 = ca;
  rsa256.rsaKey = true;
  CertOptions sha384 = ca;
  sha384.digest = "SHA384";
  Case cases[] = {
      {"v3 with CA flag", ca, true},
      {"v3 without basic constraints", noBC, false},
      {"v3 with CA false", notCA, false},
      {"key usage allows cert signing", kuCertSign, true},
      {"key usage without cert signing", kuNoCertSign, false},
      {"version 1 without extensions", v1, true},
      {"SHA-1 signature", sha1, false},
      {"MD5 signature", md5, false},
      {"RSA with SHA-256", rsa256, true},
      {"SHA-384", sha384, true},
  };
  for (const auto& c : cases) {
    auto cert = makeTestCert(c.options);
    EXPECT_EQ(isSelfSigned(cert.cert.get()), c.want) << c.name;
  }
}

TEST(ScanTLS, IssuedOrForgedCertificatesAreNotSelfSigned) {
  CertOptions caOptions;
  caOptions.commonName = "Test CA";
  auto ca = makeTestCert(caOptions);
  CertOptions leafOptions;
  leafOptions.commonName = "leaf.test";
  leafOptions.isCA = false;
  auto leaf = makeTestCert(leafOptions, &ca);
  EXPECT_FALSE(isSelfSigned(leaf.cert.get()));

  // Subject equals issuer, CA flag set, but signed by another key.
  CertOptions twin = caOptions;
  auto forged = makeTestCert(twin, &ca);
  EXPECT_FALSE(isSelfSigned(forged.cert.get()));
}

TEST(ScanTLS, DescribeLeaf) {
  CertOptions caOptions;
  caOptions.commonName = "Test CA";
  auto ca = makeTestCert(caOptions);
  CertOptions options;
  options.commonName = "first";
  options.extraSubject = {"leaf.test"};
  options.dnsNames = {"www.leaf.test", "leaf.test"};
  options.ipAddresses = {"10.1.2.3", "FD00:0:0:0:0:0:0:1", "::ffff:10.9.9.9"};
  options.notBefore = -2h;
  options.notAfter = 36h;
  options.isCA = false;
  auto leaf = makeTestCert(options, &ca);

  auto now = SysClock::now();
  TLSScanInfo info = describeLeafCertificate(leaf.cert.get(), now);
  EXPECT_EQ(info.subjectCommonName, "leaf.test");  // the last CN of the name
  EXPECT_EQ(info.issuerCommonName, "Test CA");
  EXPECT_EQ(info.dnsNames, (std::vector<std::string>{"www.leaf.test", "leaf.test"}));
  EXPECT_EQ(info.ipAddresses, (std::vector<std::string>{"10.1.2.3", "fd00::1", "10.9.9.9"}));
  EXPECT_EQ(info.daysUntilExpiry, 1);
  EXPECT_FALSE(info.expired);
  EXPECT_FALSE(info.selfSigned);
  ASSERT_EQ(info.notBefore.size(), 20u);
  EXPECT_EQ(info.notBefore.back(), 'Z');
  EXPECT_EQ(info.notBefore[10], 'T');
  auto parsed = protocol::parseRFC3339(info.notAfter);
  ASSERT_TRUE(parsed.ok()) << info.notAfter;
  auto want = std::chrono::duration_cast<std::chrono::seconds>((now + 36h).time_since_epoch());
  EXPECT_NEAR(static_cast<double>(parsed->unixSeconds), static_cast<double>(want.count()), 5);
  EXPECT_TRUE(info.cipherSuite.empty());
  EXPECT_TRUE(info.version.empty());
  EXPECT_EQ(info.chainLength, 0);
}

TEST(ScanTLS, ExpiryEdges) {
  struct Case {
    std::chrono::seconds notAfter;
    int64_t days;
    bool expired;
  } cases[] = {{-30h, -1, true}, {-10h, 0, true}, {23h, 0, false}, {36h, 1, false}};
  for (const auto& c : cases) {
    CertOptions options;
    options.notBefore = -100h;
    options.notAfter = c.notAfter;
    auto cert = makeTestCert(options);
    auto info = describeLeafCertificate(cert.cert.get(), SysClock::now());
    EXPECT_EQ(info.daysUntilExpiry, c.days) << c.notAfter.count();
    EXPECT_EQ(info.expired, c.expired) << c.notAfter.count();
    EXPECT_TRUE(info.selfSigned);
  }
}

TEST(ScanTLS, TLSRecordShape) {
  EXPECT_TRUE(looksLikeTLSRecord(std::string("\x16\x03\x01\x00\x2a", 5)));
  EXPECT_TRUE(looksLikeTLSRecord(std::string("\x15\x03\x03\x00\x02\x02\x28", 7)));
  EXPECT_FALSE(looksLikeTLSRecord("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_FALSE(looksLikeTLSRecord("220 ready\r\n"));
  EXPECT_FALSE(looksLikeTLSRecord(""));
  EXPECT_FALSE(looksLikeTLSRecord(std::string("\x16\x20", 2)));
}

}  // namespace
}  // namespace tessivar
