// AES-128 block functions of the smart link, in the form the device firmware's reference code offers them:
// the key schedule and the CBC chaining value are kept between calls, so that a null key reuses the last key
// and a null IV continues the chain. Calls are serialised by a lock; a caller that relies on the kept state
// across several calls must not let another thread call in between.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vanyx {

// One 16-byte block under a 16-byte key (which becomes the kept key).
void AES128_ECB_encrypt(const uint8_t* input, const uint8_t* key, uint8_t* output);
void AES128_ECB_decrypt(const uint8_t* input, const uint8_t* key, uint8_t* output);

// CBC over `length` bytes, a multiple of 16 (a shorter tail is left untouched in `output`). A null key
// reuses the kept key (all zero before any key was given), a null IV continues from the kept chaining value.
void AES128_CBC_encrypt_buffer(uint8_t* output, const uint8_t* input, size_t length, const uint8_t* key,
                               const uint8_t* iv);
void AES128_CBC_decrypt_buffer(uint8_t* output, const uint8_t* input, size_t length, const uint8_t* key,
                               const uint8_t* iv);

}  // namespace vanyx
