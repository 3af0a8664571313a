/*
 * Holds one P-256 key pair and derives shared secrets from it with OpenSSL. The pair is either
 * imported by withPrivateKey() or generated by ensureKeyPair() when the public key or a secret is
 * first asked for. Both public operations take mutex_ around that step and their use of the key,
 * so concurrent first calls agree on one pair. A peer's point goes through peerKey() before it
 * meets the private key.
 */
#include "foundation/crypto/ecdh_service.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

#include <memory>

namespace vanyx {

namespace {

// One format byte and two 32-byte coordinates: 1 + 32 + 32.
constexpr size_t kPointLength = 65;

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

// The peer's key from its encoded point. Decoding checks that the point lies on the curve; the public-key
// check below also refuses the point at infinity and points outside the group.
Pkey peerKey(const Bytes& point) {
  // 0x04 marks an uncompressed point; a compressed one, 33 bytes long, already fails the length
  // test.
  if (point.size() != kPointLength || point[0] != 0x04) return nullptr;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  // The parameters only point into `point`, which must stay alive until EVP_PKEY_fromdata() has
  // read them.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("P-256"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<uint8_t*>(point.data()), point.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) return nullptr;
  // Owned before the check, so a refused key is freed on the early return.
  Pkey key(raw);
  PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
  return key;
}

}  // namespace

VanyxECDHService::VanyxECDHService() = default;

std::shared_ptr<VanyxECDHService> VanyxECDHService::withPrivateKey(const Bytes& privateKey) {
  if (privateKey.size() != 32) return nullptr;
  std::unique_ptr<BIGNUM, decltype(&BN_free)> scalar(BN_bin2bn(privateKey.data(), 32, nullptr), BN_free);
  std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1),
                                                            EC_GROUP_free);
  // Zero is no private key: multiplying by it gives the point at infinity.
  if (!scalar || !group || BN_is_zero(scalar.get())) return nullptr;
  std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> point(EC_POINT_new(group.get()), EC_POINT_free);
  // The public half is computed here as scalar times the curve's generator, so that the import
  // below receives a complete pair.
  Bytes encoded(kPointLength);
  if (!point || EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, nullptr) != 1 ||
      EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, encoded.data(), encoded.size(),
                         nullptr) != kPointLength) {
    return nullptr;
  }
  // An integer OSSL_PARAM holds its value in native byte order. The builder converts the BIGNUM,
  // where the big-endian input bytes could not be passed as they are.
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  if (!build || OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "P-256", 0) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size()) != 1) {
    return nullptr;
  }
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    return nullptr;
  }
  auto service = std::make_shared<VanyxECDHService>();
  // Ownership of `raw` passes to the service, whose destructor frees it. No lock is needed because
  // no other thread can see the object yet, and a non-null keyPair_ keeps ensureKeyPair() from
  // generating another.
  service->keyPair_ = raw;
  return service;
}

VanyxECDHService::~VanyxECDHService() { EVP_PKEY_free(keyPair_); }

// A failed generation leaves keyPair_ null, so the next call tries again.
bool VanyxECDHService::ensureKeyPair() {
  if (keyPair_ == nullptr) keyPair_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  return keyPair_ != nullptr;
}

// Answers raw bytes, not hexadecimal text. The length test refuses any encoding other than the
// 65-byte one.
std::optional<Bytes> VanyxECDHService::pubKeyHexData() {
  std::lock_guard lock(mutex_);
  if (!ensureKeyPair()) return std::nullopt;
  Bytes out(kPointLength);
  size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(keyPair_, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.data(), out.size(), &len) !=
          1 ||
      len != kPointLength) {
    return std::nullopt;
  }
  return out;
}

std::optional<Bytes> VanyxECDHService::ecdhWithServerPubKey(const Bytes& serverPublicKey) {
  // Checked before the lock is taken, so a bad point neither waits for another caller nor causes a
  // key pair to be generated.
  Pkey peer = peerKey(serverPublicKey);
  if (!peer) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (!ensureKeyPair()) return std::nullopt;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, keyPair_, nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) {
    return std::nullopt;
  }
  // The first derive call, without a buffer, only asks for the size; the second writes the secret
  // and sets the length really used.
  size_t len = 0;
  if (EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1) return std::nullopt;
  Bytes secret(len);
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &len) != 1) return std::nullopt;
  secret.resize(len);
  return secret;
}

}  // namespace vanyx
