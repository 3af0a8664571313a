// A throw-away certificate authority for the testbed's TLS servers (broker, test cloud) and the clients that
// must trust them.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vanyx::testbed {

// A certificate and its private key, as PEM files.
struct PemFiles {
  std::string certPath;
  std::string keyPath;
};

// A test CA made at first use in a fresh temporary directory, one per process. The directory is removed when
// the process exits. Keys are EC P-256; certificates are valid from an hour ago for 30 days.
class TestPki {
 public:
  static TestPki& shared();

  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  // PEM of the CA that signs issue()'s certificates.
  const std::string& caCertPath() const;
  const std::string& directory() const;

  // A server/client leaf certificate (SAN DNS:hostName) and its key signed by the CA, cached per name.
  PemFiles issue(const std::string& hostName);
  // The same name, signed by a second CA that nothing trusts (for trust-failure tests). Cached per name.
  PemFiles issueUntrusted(const std::string& hostName);

 private:
  struct Authority;
  TestPki();
  PemFiles issueWith(Authority& authority, const std::string& prefix, const std::string& hostName,
                     std::map<std::string, PemFiles>& cache);

  std::string directory_;
  std::string caCertPath_;
  std::unique_ptr<Authority> trusted_;
  std::unique_ptr<Authority> untrusted_;
  std::map<std::string, PemFiles> issued_;
  std::map<std::string, PemFiles> issuedUntrusted_;
  std::mutex mutex_;
};

}  // namespace vanyx::testbed
