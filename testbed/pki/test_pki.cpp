/*
 * Builds certificate authorities and leaf certificates in memory with OpenSSL and writes them as
 * PEM files into one temporary directory. The constructor makes the directory and the trusted CA;
 * the second CA is made on the first issueUntrusted(). Both issue methods take the mutex and pass
 * their own CA and cache to issueWith(), which creates a key and certificate once per host name
 * and afterwards returns the same paths. Those paths are usable only while the directory exists.
 */
#include "testbed/pki/test_pki.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vanyx::testbed {

// Named, not anonymous: TestPki::Authority, a class of the header's, holds these.
namespace test_pki_handles {

// These deleters let unique_ptr release the OpenSSL objects when fail() throws halfway through
// building a certificate.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

}  // namespace test_pki_handles

using test_pki_handles::CertPtr;
using test_pki_handles::KeyPtr;

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("test PKI: " + what); }

KeyPtr makeKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("EC key generation failed");
  return key;
}

// Turns a value in OpenSSL's configuration syntax into an extension. The context supplies the
// certificates that "hash" and "keyid" are computed from, so the subject's public key must be set
// before this is called.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) fail("bad extension value");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// A certificate for `subjectKey` named `commonName`; self-signed when `issuer` is null.
CertPtr makeCert(EVP_PKEY* subjectKey, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey) {
  CertPtr cert(X509_new());
  if (!cert) fail("X509_new failed");
  // X.509 versions count from zero: 2 means v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) fail("no random serial");
  // For example 0xc3 becomes 0x43. With the top bit clear, DER needs no extra leading zero byte,
  // and the serial stays within 16 bytes.
  serial[0] &= 0x7f;  // positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), subjectKey);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Vanyx testbed"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  // A self-signed certificate is its own signer, so its subject name must be complete before it is
  // copied as the issuer name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // Takes the key identifier from the issuer's certificate, and "always" makes a missing one an
    // error. It works because the CA branch got its own identifier from the "hash" extension
    // above.
    addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth,clientAuth");
    addExtension(cert.get(), signer, NID_subject_alt_name, ("DNS:" + commonName).c_str());
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  // Without an issuer key the subject's own key signs, so `issuer` and `issuerKey` must be given
  // together or both be null.
  if (X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : subjectKey, EVP_sha256()) == 0) fail("signing failed");
  return cert;
}

void writeCert(const std::string& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) fail("cannot write " + path);
  PEM_write_X509(f, cert);
  std::fclose(f);
}

void writeKey(const std::string& path, EVP_PKEY* key) {
  // open() instead of fopen() so that a new key file starts out with mode 0600, readable by its
  // owner only. The fclose below also closes the descriptor.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  FILE* f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (f == nullptr) fail("cannot write " + path);
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

// Host names become file names: keep them to a safe alphabet.
std::string fileStem(const std::string& hostName) {
  std::string stem;
  for (char c : hostName) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    stem += safe ? c : '_';
  }
  // An empty name becomes "h" and ".local" becomes "h.local", so no stem is empty or names a
  // hidden file.
  if (stem.empty() || stem[0] == '.') return "h" + stem;
  return stem;
}

}  // namespace

// Completes the type the header only declares; the unique_ptr members need it wherever an
// Authority is created or destroyed.
struct TestPki::Authority {
  KeyPtr key;
  CertPtr cert;
};

TestPki& TestPki::shared() {
  static TestPki pki;
  // Test programs leave through quick_exit, which runs no static destructor: the folder goes with them here.
  static const bool removedAtExit = std::at_quick_exit([] {
                                      std::error_code ignored;
                                      std::filesystem::remove_all(pki.directory(), ignored);
                                    }) == 0;
  (void)removedAtExit;
  return pki;
}

TestPki::TestPki() {
  std::string base = std::filesystem::temp_directory_path() / "vanyx-pki-XXXXXX";
  // mkdtemp replaces the six X's in place, so `base` holds the real path only after this call.
  if (::mkdtemp(base.data()) == nullptr) fail("cannot make a temporary directory");
  directory_ = base;

  trusted_ = std::make_unique<Authority>();
  trusted_->key = makeKey();
  trusted_->cert = makeCert(trusted_->key.get(), "Vanyx Test CA", nullptr, nullptr);
  caCertPath_ = directory_ + "/ca.pem";
  writeCert(caCertPath_, trusted_->cert.get());
}

TestPki::~TestPki() {
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

const std::string& TestPki::caCertPath() const { return caCertPath_; }

const std::string& TestPki::directory() const { return directory_; }

// The lock is held while the files are made, so two threads asking for the same new name get one
// certificate, not two competing ones.
PemFiles TestPki::issue(const std::string& hostName) {
  std::lock_guard lock(mutex_);
  return issueWith(*trusted_, "", hostName, issued_);
}

PemFiles TestPki::issueUntrusted(const std::string& hostName) {
  std::lock_guard lock(mutex_);
  if (!untrusted_) {
    untrusted_ = std::make_unique<Authority>();
    untrusted_->key = makeKey();
    untrusted_->cert = makeCert(untrusted_->key.get(), "Vanyx Untrusted CA", nullptr, nullptr);
    // Written under a name of its own; caCertPath() keeps pointing at the trusted CA, so clients
    // set up with it reject these leaves.
    writeCert(directory_ + "/untrusted-ca.pem", untrusted_->cert.get());
  }
  return issueWith(*untrusted_, "untrusted-", hostName, issuedUntrusted_);
}

// The caller must hold mutex_. Both caches number their files from 0 in the same directory, and
// the prefix tells "host-0" from "untrusted-host-0".
PemFiles TestPki::issueWith(Authority& authority, const std::string& prefix, const std::string& hostName,
                            std::map<std::string, PemFiles>& cache) {
  if (auto found = cache.find(hostName); found != cache.end()) return found->second;
  KeyPtr key = makeKey();
  CertPtr cert = makeCert(key.get(), hostName, authority.cert.get(), authority.key.get());
  // Two names may share a stem after sanitising; a counter keeps their files apart.
  std::string stem = prefix + fileStem(hostName) + "-" + std::to_string(cache.size());
  // "a/b" and "a_b" both have the stem "a_b"; issued first and second, they become "a_b-0" and
  // "a_b-1".
  PemFiles files{directory_ + "/" + stem + ".crt", directory_ + "/" + stem + ".key"};
  writeCert(files.certPath, cert.get());
  writeKey(files.keyPath, key.get());
  // Cached only after both files were opened and written, so a throw above leaves no entry and the
  // next call tries again.
  cache.emplace(hostName, files);
  return files;
}

}  // namespace vanyx::testbed
