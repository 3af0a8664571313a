/*
 * Derives key bytes through the PBKDF2 of mbedTLS. Both public overloads only turn their arguments
 * into pointer and length pairs and meet in derive, which owns the digest context and answers no
 * value on failure.
 */
#include "foundation/crypto/pbkdf2.h"

#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>

namespace vanyx {

namespace {

std::optional<Bytes> derive(const uint8_t* password, size_t passwordLen, const uint8_t* salt, size_t saltLen,
                            uint32_t iterations, uint32_t keyLength) {
  if (iterations == 0 || keyLength == 0) return std::nullopt;
  const mbedtls_md_info_t* info = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
  if (info == nullptr) return std::nullopt;
  mbedtls_md_context_t md;
  // Must come before setup, so that the free at the end is valid even when setup fails.
  mbedtls_md_init(&md);
  std::optional<Bytes> result;
  // The 1 asks for the HMAC buffers that PBKDF2 needs; with 0 the context could only hash.
  if (mbedtls_md_setup(&md, info, 1) == 0) {
    Bytes key(keyLength);
    if (mbedtls_pkcs5_pbkdf2_hmac(&md, password, passwordLen, salt, saltLen, iterations, keyLength, key.data()) == 0) {
      // Set only after success, so a partly filled key never leaves the function.
      result = std::move(key);
    }
  }
  mbedtls_md_free(&md);
  return result;
}

}  // namespace

std::optional<Bytes> vanyxsdk_pbkdf2HmacSHA256(const Bytes& password, const Bytes& salt, uint32_t iterations,
                                               uint32_t keyLength) {
  return derive(password.data(), password.size(), salt.data(), salt.size(), iterations, keyLength);
}

std::optional<Bytes> vanyxsdk_pbkdf2HmacSHA256(std::string_view password, std::string_view salt,
                                               uint32_t iterations, uint32_t keyLength) {
  return derive(reinterpret_cast<const uint8_t*>(password.data()), password.size(),
                reinterpret_cast<const uint8_t*>(salt.data()), salt.size(), iterations, keyLength);
}

}  // namespace vanyx
