#include "testbed/ble/security_local_key_agreement.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace vanyx::testbed {

namespace {

EVP_PKEY* localAgreementPeerKey(const Bytes& point) {
  char group[] = "P-256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<uint8_t*>(point.data()), point.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    key = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  if (!key) return nullptr;
  // fromdata does not prove the point lies on the curve.
  EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  const bool valid = check && EVP_PKEY_public_check(check) == 1;
  EVP_PKEY_CTX_free(check);
  if (!valid) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

}  // namespace

std::optional<SecurityLocalKeyAgreement> securityLocalKeyAgreement(const Bytes& phonePublicKey) {
  if (phonePublicKey.size() != 65 || phonePublicKey[0] != 0x04) return std::nullopt;
  EVP_PKEY* peer = localAgreementPeerKey(phonePublicKey);
  if (!peer) return std::nullopt;
  EVP_PKEY* own = EVP_EC_gen("P-256");
  std::optional<SecurityLocalKeyAgreement> result;
  if (own) {
    SecurityLocalKeyAgreement agreement;
    agreement.devicePublicKey.resize(65);
    size_t publicSize = 0;
    EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new(own, nullptr);
    size_t secretSize = 0;
    if (EVP_PKEY_get_octet_string_param(own, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, agreement.devicePublicKey.data(),
                                        agreement.devicePublicKey.size(), &publicSize) == 1 &&
        derive && EVP_PKEY_derive_init(derive) == 1 && EVP_PKEY_derive_set_peer(derive, peer) == 1 &&
        EVP_PKEY_derive(derive, nullptr, &secretSize) == 1) {
      agreement.devicePublicKey.resize(publicSize);
      agreement.sharedSecret.resize(secretSize);
      if (EVP_PKEY_derive(derive, agreement.sharedSecret.data(), &secretSize) == 1) {
        agreement.sharedSecret.resize(secretSize);
        result = agreement;
      }
    }
    EVP_PKEY_CTX_free(derive);
    EVP_PKEY_free(own);
  }
  EVP_PKEY_free(peer);
  return result;
}

}  // namespace vanyx::testbed
