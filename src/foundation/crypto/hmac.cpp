#include "foundation/crypto/hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>

#include "foundation/hex.h"

namespace vanyx {

namespace {

Bytes hmacSha256(const void* key, size_t keyLen, const void* data, size_t dataLen) {
  // OpenSSL rejects a null key pointer even for a zero length; any valid address serves an empty key.
  static const unsigned char emptyKey = 0;
  Bytes out(32);
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), keyLen ? key : &emptyKey, static_cast<int>(keyLen),
           static_cast<const unsigned char*>(dataLen ? data : &emptyKey), dataLen, out.data(), &len) == nullptr) {
    std::abort();  // only a broken OpenSSL gets here; a wrong MAC would be worse than stopping
  }
  out.resize(len);
  return out;
}

}  // namespace

std::string vanyxsdk_hmacSHA256StringWithKey(std::string_view text, std::string_view key) {
  return vanyxsdk_hexString(hmacSha256(key.data(), key.size(), text.data(), text.size()));
}

Bytes vanyxsdk_hmacSHA256DataWithKeyData(const Bytes& data, const Bytes& key) {
  return hmacSha256(key.data(), key.size(), data.data(), data.size());
}

Bytes vanyxsdk_hmacSHA256DataWithKey(const Bytes& data, std::string_view key) {
  return hmacSha256(key.data(), key.size(), data.data(), data.size());
}

}  // namespace vanyx
