/*
 * Encrypts or decrypts a short buffer in place with XXTEA. The byte form packs data and key into
 * words, runs the word form on them and unpacks the result, and the sign of the length selects the
 * direction in both.
 */
#include "foundation/crypto/xxtea.h"

#include <openssl/crypto.h>

namespace vanyx {

namespace {

constexpr uint32_t kXxteaDelta = 0x9E3779B9u;

inline uint32_t xxteaMix(uint32_t y, uint32_t z, uint32_t sum, uint32_t p, uint32_t e, const uint32_t key[4]) {
  // `e` is 0 to 3, so the XOR with the low two bits of `p` stays within the four key words.
  return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
}

}  // namespace

void vanyx_xxtea(uint32_t* v, int32_t n, const uint32_t key[4]) {
  if (n > 1) {
    const uint32_t count = static_cast<uint32_t>(n);
    // Short inputs get more rounds: 2 words take 6 + 26 = 32, 100 words take 6 + 0 = 6.
    uint32_t rounds = 6 + 52 / count;
    uint32_t sum = 0;
    // The words form a ring, so the left neighbour of the first word is the last one.
    uint32_t z = v[count - 1];
    uint32_t y = 0;
    do {
      sum += kXxteaDelta;
      const uint32_t e = (sum >> 2) & 3;
      uint32_t p = 0;
      for (; p < count - 1; ++p) {
        y = v[p + 1];
        z = v[p] += xxteaMix(y, z, sum, p, e, key);
      }
      // The right neighbour of the last word is v[0], already changed in this round; the loop left
      // `p` at count - 1 for the mix.
      y = v[0];
      z = v[count - 1] += xxteaMix(y, z, sum, p, e, key);
    } while (--rounds);
  } else if (n < -1) {
    // Widened before negating, so that INT32_MIN cannot overflow.
    const uint32_t count = static_cast<uint32_t>(-static_cast<int64_t>(n));
    uint32_t rounds = 6 + 52 / count;
    // Starts from the sum encryption ended with, modulo 2^32, and steps it down, undoing the
    // rounds from last to first.
    uint32_t sum = rounds * kXxteaDelta;
    uint32_t y = v[0];
    uint32_t z = 0;
    do {
      const uint32_t e = (sum >> 2) & 3;
      uint32_t p = count - 1;
      // Words are undone in the reverse of the encryption order, leaving `p` at 0 for v[0].
      for (; p > 0; --p) {
        z = v[p - 1];
        y = v[p] -= xxteaMix(y, z, sum, p, e, key);
      }
      z = v[count - 1];
      y = v[0] -= xxteaMix(y, z, sum, p, e, key);
      sum -= kXxteaDelta;
    } while (--rounds);
  }
}

uint32_t vanyx_xxtea_u8(uint8_t* data, int32_t length, const uint8_t key[16]) {
  const int64_t signedLength = length;
  const uint64_t m = static_cast<uint64_t>(signedLength < 0 ? -signedLength : signedLength);
  if (m == 0 || m > kVanyxXxteaMaxBytes || m % 4 != 0 || data == nullptr || key == nullptr) return 0;
  uint32_t words[kVanyxXxteaMaxBytes / 4] = {};
  uint32_t keyWords[4] = {};
  const uint32_t count = static_cast<uint32_t>(m / 4);
  for (uint32_t i = 0; i < count; ++i) {
    words[i] = (uint32_t{data[4 * i]} << 24) | (uint32_t{data[4 * i + 1]} << 16) | (uint32_t{data[4 * i + 2]} << 8) |
               uint32_t{data[4 * i + 3]};
  }
  for (uint32_t i = 0; i < 4; ++i) {
    keyWords[i] = (uint32_t{key[4 * i]} << 24) | (uint32_t{key[4 * i + 1]} << 16) | (uint32_t{key[4 * i + 2]} << 8) |
                  uint32_t{key[4 * i + 3]};
  }
  // The division keeps the sign: a length of -8 becomes -2 and decrypts two words.
  vanyx_xxtea(words, length / 4, keyWords);
  for (uint32_t i = 0; i < count; ++i) {
    data[4 * i] = static_cast<uint8_t>(words[i] >> 24);
    data[4 * i + 1] = static_cast<uint8_t>(words[i] >> 16);
    data[4 * i + 2] = static_cast<uint8_t>(words[i] >> 8);
    data[4 * i + 3] = static_cast<uint8_t>(words[i]);
  }
  // A plain memset of arrays that are not read again could be optimised away; this call is not.
  OPENSSL_cleanse(words, sizeof words);
  OPENSSL_cleanse(keyWords, sizeof keyWords);
  return static_cast<uint32_t>(m);
}

}  // namespace vanyx
