// VanyxECDHService: one P-256 key pair and the ECDH shared secret with a peer's public key.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "foundation/bytes.h"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace vanyx {

class VanyxECDHService {
 public:
  VanyxECDHService();
  ~VanyxECDHService();
  // A service holding the given P-256 private key (32 bytes, big-endian) instead of a fresh pair, for
  // known-answer tests; none when the bytes are no valid private key.
  static std::shared_ptr<VanyxECDHService> withPrivateKey(const Bytes& privateKey);
  VanyxECDHService(const VanyxECDHService&) = delete;
  VanyxECDHService& operator=(const VanyxECDHService&) = delete;

  // The public key as a 65-byte uncompressed point (0x04 || X || Y). The key pair is made on first use and
  // kept for the object's life. No value when no pair can be made.
  std::optional<Bytes> pubKeyHexData();

  // The 32-byte ECDH shared secret (the X coordinate of the shared point) of this object's private key and
  // the peer's public key, given as a 65-byte uncompressed point. No value when the bytes are empty, not an
  // uncompressed point, or not a point on P-256.
  std::optional<Bytes> ecdhWithServerPubKey(const Bytes& serverPublicKey);

 private:
  bool ensureKeyPair();  // requires mutex_

  std::mutex mutex_;
  ::evp_pkey_st* keyPair_ = nullptr;  // owned; made on first use
};

}  // namespace vanyx
