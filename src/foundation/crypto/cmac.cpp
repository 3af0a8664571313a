#include "foundation/crypto/cmac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

namespace vanyx {

namespace {

struct MacCtxDeleter {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter>;

// A CMAC context with its cipher already chosen, one per thread and key size, re-keyed for every message:
// fetching the MAC and the cipher by name for each message would cost more than the MAC itself.
MacCtx makeContext(const char* cipherName) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
  if (mac == nullptr) return nullptr;
  MacCtx ctx(EVP_MAC_CTX_new(mac));
  EVP_MAC_free(mac);  // the context keeps its own reference
  if (!ctx) return nullptr;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, const_cast<char*>(cipherName), 0),
      OSSL_PARAM_construct_end()};
  if (EVP_MAC_CTX_set_params(ctx.get(), params) != 1) return nullptr;
  return ctx;
}

EVP_MAC_CTX* contextFor(size_t keySize) {
  thread_local MacCtx k128 = makeContext("AES-128-CBC");
  thread_local MacCtx k192 = makeContext("AES-192-CBC");
  thread_local MacCtx k256 = makeContext("AES-256-CBC");
  switch (keySize) {
    case 16: return k128.get();
    case 24: return k192.get();
    case 32: return k256.get();
    default: return nullptr;
  }
}

}  // namespace

std::optional<Bytes> vanyxsdk_aesCMAC(const Bytes& data, const Bytes& key) {
  EVP_MAC_CTX* ctx = contextFor(key.size());
  if (ctx == nullptr || EVP_MAC_init(ctx, key.data(), key.size(), nullptr) != 1) return std::nullopt;
  if (!data.empty() && EVP_MAC_update(ctx, data.data(), data.size()) != 1) return std::nullopt;
  Bytes out(16);
  size_t len = 0;
  if (EVP_MAC_final(ctx, out.data(), &len, out.size()) != 1 || len != 16) return std::nullopt;
  return out;
}

}  // namespace vanyx
