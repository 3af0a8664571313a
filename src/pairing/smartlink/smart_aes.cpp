// The smart link's AES-128 block functions on OpenSSL, with the kept key and chaining value.
#include "pairing/smartlink/smart_aes.h"

#include <array>
#include <cstring>
#include <mutex>

#include "foundation/crypto/aes.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

namespace {

constexpr size_t kSmartAesBlock = 16;

struct SmartAesState {
  std::mutex mutex;
  std::array<uint8_t, kSmartAesBlock> key{};
  std::array<uint8_t, kSmartAesBlock> chain{};
};

SmartAesState& smartAesState() {
  static NeverDestroyed<SmartAesState> state;
  return *state;
}

// One raw block through OpenSSL (ECB, no padding) under the kept key.
void smartAesBlock(const SmartAesState& state, bool encrypt, const uint8_t* input, uint8_t* output) {
  Bytes key(state.key.begin(), state.key.end());
  Bytes block(input, input + kSmartAesBlock);
  auto result = vanyxsdk_aesCipher(VanyxAESMode::ECB, encrypt, key, {}, block, false);
  if (result && result->size() == kSmartAesBlock) {
    std::memcpy(output, result->data(), kSmartAesBlock);
  } else {
    std::memset(output, 0, kSmartAesBlock);
  }
}

void smartAesTakeKeyAndIv(SmartAesState& state, const uint8_t* key, const uint8_t* iv) {
  if (key) std::memcpy(state.key.data(), key, kSmartAesBlock);
  if (iv) std::memcpy(state.chain.data(), iv, kSmartAesBlock);
}

}  // namespace

void AES128_ECB_encrypt(const uint8_t* input, const uint8_t* key, uint8_t* output) {
  auto& state = smartAesState();
  std::lock_guard lock(state.mutex);
  smartAesTakeKeyAndIv(state, key, nullptr);
  smartAesBlock(state, true, input, output);
}

void AES128_ECB_decrypt(const uint8_t* input, const uint8_t* key, uint8_t* output) {
  auto& state = smartAesState();
  std::lock_guard lock(state.mutex);
  smartAesTakeKeyAndIv(state, key, nullptr);
  smartAesBlock(state, false, input, output);
}

void AES128_CBC_encrypt_buffer(uint8_t* output, const uint8_t* input, size_t length, const uint8_t* key,
                               const uint8_t* iv) {
  auto& state = smartAesState();
  std::lock_guard lock(state.mutex);
  smartAesTakeKeyAndIv(state, key, iv);
  for (size_t at = 0; at + kSmartAesBlock <= length; at += kSmartAesBlock) {
    std::array<uint8_t, kSmartAesBlock> mixed;
    for (size_t i = 0; i < kSmartAesBlock; ++i) mixed[i] = input[at + i] ^ state.chain[i];
    smartAesBlock(state, true, mixed.data(), output + at);
    std::memcpy(state.chain.data(), output + at, kSmartAesBlock);
  }
}

void AES128_CBC_decrypt_buffer(uint8_t* output, const uint8_t* input, size_t length, const uint8_t* key,
                               const uint8_t* iv) {
  auto& state = smartAesState();
  std::lock_guard lock(state.mutex);
  smartAesTakeKeyAndIv(state, key, iv);
  for (size_t at = 0; at + kSmartAesBlock <= length; at += kSmartAesBlock) {
    std::array<uint8_t, kSmartAesBlock> cipher;
    std::memcpy(cipher.data(), input + at, kSmartAesBlock);  // input and output may be the same buffer
    smartAesBlock(state, false, cipher.data(), output + at);
    for (size_t i = 0; i < kSmartAesBlock; ++i) output[at + i] ^= state.chain[i];
    state.chain = cipher;
  }
}

}  // namespace vanyx
