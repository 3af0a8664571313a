#include "foundation/crypto/hash.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "foundation/hex.h"

namespace vanyx {

namespace {

Bytes digest(const EVP_MD* md, const void* data, size_t size) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  // A digest over memory cannot fail short of a broken OpenSSL; continuing with a wrong digest would be
  // worse than stopping.
  if (EVP_Digest(data, size, out.data(), &len, md, nullptr) != 1) std::abort();
  out.resize(len);
  return out;
}

}  // namespace

std::string vanyxsdk_md5String(std::string_view text) {
  return vanyxsdk_hexString(digest(EVP_md5(), text.data(), text.size()));
}

std::string vanyxsdk_md5String(const Bytes& data) { return vanyxsdk_hexString(vanyxsdk_md5Data(data)); }

Bytes vanyxsdk_md5Data(const Bytes& data) { return digest(EVP_md5(), data.data(), data.size()); }

std::optional<std::string> vanyxsdk_sha256String(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // The digest covers the text as a C string, so a zero byte ends it.
  const std::string_view cText = text.substr(0, text.find('\0'));
  return vanyxsdk_hexString(digest(EVP_sha256(), cText.data(), cText.size()));
}

Bytes vanyxsdk_sha256Data(const Bytes& data) { return digest(EVP_sha256(), data.data(), data.size()); }

}  // namespace vanyx
