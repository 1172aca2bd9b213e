// Certificates made inside a test with OpenSSL's C API: self-signed or
// issued by another test certificate, with or without basic constraints and
// key usage, back-dated or expired, signed with a chosen digest.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessivar::test {

struct CertOptions {
  std::string commonName = "test";
  std::vector<std::string> extraSubject;  // further "CN" entries after commonName
  std::vector<std::string> dnsNames;
  std::vector<std::string> ipAddresses;   // textual, IPv4 or IPv6
  std::chrono::seconds notBefore{-3600};  // offsets from now
  std::chrono::seconds notAfter{30 * 24 * 3600};
  bool version3 = true;
  bool basicConstraints = true;
  bool isCA = true;
  std::string keyUsage;  // e.g. "critical,keyCertSign,cRLSign"; empty leaves it out
  std::string digest = "SHA256";
  bool rsaKey = false;  // RSA 1024 instead of EC P-256 (MD5 signatures need RSA)
};

struct TestCert {
  std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};

  std::string certPEM() const;
  std::string keyPEM() const;
};

// Self-signed when `issuer` is null, otherwise signed by the issuer's key
// with the issuer's subject. Throws std::runtime_error on failure.
TestCert makeTestCert(const CertOptions& options, const TestCert* issuer = nullptr);

}  // namespace tessivar::test
