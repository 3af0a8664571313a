#include "testbed/pki/test_pki.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace vanyx::testbed {
namespace {

X509* readCert(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return cert;
}

// Verifies `certPath` against the test CA only, as a TLS client configured with caCertPath() would.
bool verifiesAgainstTestCa(const std::string& certPath, const std::string& hostName) {
  X509* leaf = readCert(certPath);
  if (leaf == nullptr) return false;
  X509_STORE* store = X509_STORE_new();
  X509_STORE_load_file(store, TestPki::shared().caCertPath().c_str());
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf, nullptr);
  X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(ctx), hostName.c_str(), 0);
  bool ok = X509_verify_cert(ctx) == 1;
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  X509_free(leaf);
  return ok;
}

TEST(TestPki, IssuedCertificateChainsToTheCaForItsNameOnly) {
  auto& pki = TestPki::shared();
  PemFiles files = pki.issue("broker.test.example");
  EXPECT_TRUE(verifiesAgainstTestCa(files.certPath, "broker.test.example"));
  EXPECT_FALSE(verifiesAgainstTestCa(files.certPath, "other.test.example"));
  EXPECT_EQ(pki.issue("broker.test.example").certPath, files.certPath) << "cached per name";
  EXPECT_NE(pki.issue("other.test.example").certPath, files.certPath);

  FILE* key = std::fopen(files.keyPath.c_str(), "r");
  ASSERT_NE(key, nullptr);
  EVP_PKEY* pkey = PEM_read_PrivateKey(key, nullptr, nullptr, nullptr);
  std::fclose(key);
  ASSERT_NE(pkey, nullptr);
  X509* cert = readCert(files.certPath);
  EXPECT_EQ(X509_check_private_key(cert, pkey), 1);
  X509_free(cert);
  EVP_PKEY_free(pkey);
}

TEST(TestPki, UntrustedCertificateHasTheNameButFailsTheChain) {
  PemFiles files = TestPki::shared().issueUntrusted("broker.test.example");
  EXPECT_NE(files.certPath, TestPki::shared().issue("broker.test.example").certPath);
  EXPECT_FALSE(verifiesAgainstTestCa(files.certPath, "broker.test.example"));
  X509* cert = readCert(files.certPath);
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(X509_check_host(cert, "broker.test.example", 0, 0, nullptr), 1);
  X509_free(cert);
}

}  // namespace
}  // namespace vanyx::testbed
