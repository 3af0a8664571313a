/*
 * Hands out process-wide AES handles, one cipher context per thread, and a one-shot run that uses
 * both. A caller picks a handle such as aes128Cbc() and passes it to runCipher(), which
 * initialises the thread's context anew, so runs on different threads share only the handles.
 */
#include "foundation/crypto/cipher_internal.h"

#include <algorithm>
#include <climits>

namespace vanyx::crypto_internal {

namespace {

const EVP_CIPHER* fetchOnce(const char* name) {
  // EVP_CIPHER_fetch is thread-safe; the handle is deliberately never freed.
  return EVP_CIPHER_fetch(nullptr, name, nullptr);
}

}  // namespace

// Each expansion has its own function-local static, so the first caller fetches and concurrent
// first callers wait for it. A failed fetch is kept too: the function then answers null for the
// rest of the process.
#define VANYX_CACHED_CIPHER(fn, name)           \
  const EVP_CIPHER* fn() {                      \
    static const EVP_CIPHER* c = fetchOnce(name); \
    return c;                                   \
  }

VANYX_CACHED_CIPHER(aes128Ecb, "AES-128-ECB")
VANYX_CACHED_CIPHER(aes128Cbc, "AES-128-CBC")
VANYX_CACHED_CIPHER(aes192Ecb, "AES-192-ECB")
VANYX_CACHED_CIPHER(aes192Cbc, "AES-192-CBC")
VANYX_CACHED_CIPHER(aes256Ecb, "AES-256-ECB")
VANYX_CACHED_CIPHER(aes256Cbc, "AES-256-CBC")
VANYX_CACHED_CIPHER(aes128Cfb128, "AES-128-CFB")
VANYX_CACHED_CIPHER(aes192Cfb128, "AES-192-CFB")
VANYX_CACHED_CIPHER(aes256Cfb128, "AES-256-CFB")
VANYX_CACHED_CIPHER(aes128Ctr, "AES-128-CTR")
VANYX_CACHED_CIPHER(aes192Ctr, "AES-192-CTR")
VANYX_CACHED_CIPHER(aes256Ctr, "AES-256-CTR")
VANYX_CACHED_CIPHER(aes128Gcm, "AES-128-GCM")
VANYX_CACHED_CIPHER(aes256Gcm, "AES-256-GCM")
VANYX_CACHED_CIPHER(aes128Ccm, "AES-128-CCM")

#undef VANYX_CACHED_CIPHER

EVP_CIPHER_CTX* threadCipherCtx() {
  thread_local CipherCtx ctx(EVP_CIPHER_CTX_new());
  return ctx.get();
}

std::optional<Bytes> runCipher(const EVP_CIPHER* cipher, bool encrypt, const uint8_t* key, const uint8_t* iv,
                               const Bytes& data, bool padding) {
  // The cipher calls count in int, so this limit keeps the input plus one block of output within
  // INT_MAX.
  if (cipher == nullptr || data.size() > static_cast<size_t>(INT_MAX) - 32) return std::nullopt;
  EVP_CIPHER_CTX* ctx = threadCipherCtx();
  if (ctx == nullptr) return std::nullopt;
  if (EVP_CipherInit_ex2(ctx, cipher, key, iv, encrypt ? 1 : 0, nullptr) != 1) return std::nullopt;
  // Set either way on every run, so the choice of an earlier run on this thread cannot carry over.
  EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
  // Leaves room for a whole block of padding: 16 bytes encrypted with padding become 32.
  Bytes out(data.size() + static_cast<size_t>(EVP_CIPHER_get_block_size(cipher)));
  int written = 0;
  if (EVP_CipherUpdate(ctx, out.data(), &written, data.data(), static_cast<int>(data.size())) != 1) {
    return std::nullopt;
  }
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx, out.data() + written, &tail) != 1) return std::nullopt;
  out.resize(static_cast<size_t>(written + tail));
  return out;
}

}  // namespace vanyx::crypto_internal
