#include "foundation/crypto/hash.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "foundation/hex.h"

namespace vanyx {

namespace {

// Each algorithm is fetched once and each thread reuses one digest context: a fetch and a context per call
// cost more than the digest of a short input (an advertisement's key material) itself.
struct FetchedDigest {
  explicit FetchedDigest(const char* name) : md(EVP_MD_fetch(nullptr, name, nullptr)) {}
  EVP_MD* md;  // kept for the life of the process
};

const EVP_MD* md5() {
  static const FetchedDigest fetched("MD5");
  return fetched.md;
}

const EVP_MD* sha256() {
  static const FetchedDigest fetched("SHA256");
  return fetched.md;
}

struct ThreadDigestCtx {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~ThreadDigestCtx() { EVP_MD_CTX_free(ctx); }
};

Bytes digest(const EVP_MD* md, const void* data, size_t size) {
  thread_local ThreadDigestCtx local;
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  // A digest over memory cannot fail short of a broken OpenSSL; continuing with a wrong digest would be
  // worse than stopping.
  if (md == nullptr || local.ctx == nullptr || EVP_DigestInit_ex2(local.ctx, md, nullptr) != 1 ||
      EVP_DigestUpdate(local.ctx, data, size) != 1 || EVP_DigestFinal_ex(local.ctx, out.data(), &len) != 1) {
    std::abort();
  }
  out.resize(len);
  return out;
}

}  // namespace

std::string vanyxsdk_md5String(std::string_view text) {
  return vanyxsdk_hexString(digest(md5(), text.data(), text.size()));
}

std::string vanyxsdk_md5String(const Bytes& data) { return vanyxsdk_hexString(vanyxsdk_md5Data(data)); }

Bytes vanyxsdk_md5Data(const Bytes& data) { return digest(md5(), data.data(), data.size()); }

std::optional<std::string> vanyxsdk_sha256String(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // The digest covers the text as a C string, so a zero byte ends it.
  const std::string_view cText = text.substr(0, text.find('\0'));
  return vanyxsdk_hexString(digest(sha256(), cText.data(), cText.size()));
}

Bytes vanyxsdk_sha256Data(const Bytes& data) { return digest(sha256(), data.data(), data.size()); }

}  // namespace vanyx
