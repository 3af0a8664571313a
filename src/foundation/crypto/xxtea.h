// XXTEA (the corrected block TEA of Wheeler and Needham) and the byte form the beacon adverts are
// encrypted with: words packed big-endian from the bytes and from the key.
#pragma once

#include <cstdint>

namespace vanyx {

// The published XXTEA over `n` words in place: n >= 2 encrypts, n <= -2 decrypts |n| words, and -1, 0 and
// 1 leave the words untouched. Delta 0x9E3779B9, 6 + 52 / |n| rounds. `words` must hold |n| words.
void vanyx_xxtea(uint32_t* words, int32_t n, const uint32_t key[4]);

// The largest byte count vanyx_xxtea_u8 takes: its fixed working buffer of 100 words.
inline constexpr uint32_t kVanyxXxteaMaxBytes = 400;

// XXTEA over the |length| bytes of `data` in place, with the 16-byte `key`: a positive length encrypts, a
// negative one decrypts. Bytes and key are packed into words big-endian (byte 4i is the top byte of word
// i). Answers |length|, or 0 without touching `data` when |length| is 0, above 400 or no multiple of 4.
// Works in a fixed buffer on the stack, wiped afterwards; never allocates. A length of 4 (one word) is
// answered 4 and leaves the bytes as they are, as the cipher needs two words.
uint32_t vanyx_xxtea_u8(uint8_t* data, int32_t length, const uint8_t key[16]);

}  // namespace vanyx
