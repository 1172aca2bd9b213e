#include "tests/support/test_certs.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace tessivar::test {
namespace {

void must(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test cert: ") + what);
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  must(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

std::string TestCert::certPEM() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert.get());
  return bioText(bio);
}

std::string TestCert::keyPEM() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(bio);
}

TestCert makeTestCert(const CertOptions& options, const TestCert* issuer) {
  TestCert out;
  out.key.reset(options.rsaKey ? EVP_RSA_gen(1024) : EVP_EC_gen("P-256"));
  must(out.key != nullptr, "key");
  out.cert.reset(X509_new());
  X509* c = out.cert.get();
  must(X509_set_version(c, options.version3 ? X509_VERSION_3 : X509_VERSION_1) == 1, "version");
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
  X509_gmtime_adj(X509_getm_notBefore(c), static_cast<long>(options.notBefore.count()));
  X509_gmtime_adj(X509_getm_notAfter(c), static_cast<long>(options.notAfter.count()));
  X509_set_pubkey(c, out.key.get());

  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Tessivar Tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(options.commonName.c_str()), -1,
                             -1, 0);
  for (const auto& extra : options.extraSubject) {
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(extra.c_str()), -1, -1, 0);
  }
  X509* issuerCert = issuer != nullptr ? issuer->cert.get() : c;
  X509_set_issuer_name(c, X509_get_subject_name(issuerCert));

  if (options.version3) {
    if (options.basicConstraints) {
      addExtension(c, issuerCert, NID_basic_constraints,
                   options.isCA ? "critical,CA:TRUE" : "critical,CA:FALSE");
    }
    if (!options.keyUsage.empty()) addExtension(c, issuerCert, NID_key_usage, options.keyUsage);
    std::string san;
    for (const auto& d : options.dnsNames) san += (san.empty() ? "" : ",") + ("DNS:" + d);
    for (const auto& a : options.ipAddresses) san += (san.empty() ? "" : ",") + ("IP:" + a);
    if (!san.empty()) addExtension(c, issuerCert, NID_subject_alt_name, san);
  }

  EVP_PKEY* signer = issuer != nullptr ? issuer->key.get() : out.key.get();
  const EVP_MD* md = EVP_get_digestbyname(options.digest.c_str());
  must(md != nullptr, "digest");
  must(X509_sign(c, signer, md) > 0, "sign");
  return out;
}

}  // namespace tessivar::test
