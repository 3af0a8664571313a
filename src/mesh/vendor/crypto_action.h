// The vendor mesh cipher: a byte-reversed AES-128 block cipher (E and D), the login proof and its check, the
// session key, the packet cipher of the 20-byte frames (a 2-byte integrity code over the plaintext, then a
// counter stream) and the network-information blocks that carry a new mesh name, password and long-term key.
//
// Every function is a pure function of its arguments: the AES round keys live on the caller's stack for one
// call, so calls from the command sender and the notification handler may overlap without a lock. Nothing
// here allocates; buffers are the caller's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vanyx {

using VanyxVendorMeshBlock = std::array<uint8_t, 16>;

// A mesh name or password as its block: the UTF-8 bytes at the start, zero bytes after. None when the text
// holds more than 16 bytes (it does not fit, and cutting it would log in to another mesh).
std::optional<VanyxVendorMeshBlock> vanyxsdk_vendorMeshCredentialBlock(std::string_view text);

// Reverses the 16 bytes in place (byte 0 with byte 15, and so on).
void aes_att_swap(uint8_t buffer[16]);
// output = E(key, input) = rev(AES-128-Encrypt(rev(key), rev(input))); output may be input. False when the
// cipher fails (output untouched).
bool aes_att_encryption(const uint8_t key[16], const uint8_t input[16], uint8_t output[16]);
// output = D(key, input), the inverse of E.
bool aes_att_decryption(const uint8_t key[16], const uint8_t input[16], uint8_t output[16]);
// The raw-block form of the proof: result = R || first 8 bytes of E(R || 0^8, name xor password) with R the
// first 8 bytes of `random`. Answers 1 when the 16 result bytes equal the 16 bytes of `random` (compared in
// constant time), else 0. `random` must hold 16 bytes for the check to mean anything; a request form passes
// its 8 random bytes followed by anything.
int aes_att_er(const uint8_t name[16], const uint8_t password[16], const uint8_t random[16], uint8_t result[16]);

class VanyxCryptoAction {
 public:
  // Fills the buffer with bytes from the CSPRNG in 0 to 254 (0xFF is drawn again, never reduced, so the
  // values stay uniform). Always true.
  static bool getRandPro(uint8_t* buffer, int32_t length);

  // Writes the first 8 bytes of `random` followed by their proof into `result`. True when the 16 result bytes
  // equal the 16 bytes of `random` (the check form: `random` is a node's Rs || proof); a `random` of fewer
  // than 16 bytes is never equal. False without writing when a text holds more than 16 bytes or `random`
  // fewer than 8.
  static bool encryptPair(std::string_view name, std::string_view password, std::span<const uint8_t> random,
                          uint8_t result[16]);
  // result = E(name xor password, Rm || Rs). False without writing when a text holds more than 16 bytes.
  static bool getSectionKey(std::string_view name, std::string_view password, const uint8_t rm[8],
                            const uint8_t rs[8], uint8_t result[16]);

  // Computes the integrity code over the plaintext into mic[0..micLength-1] (at most 16), then encrypts the
  // payload in place with the counter stream. Length below 256. False (payload untouched) on a bad length.
  static bool encryptionPpacket(const uint8_t key[16], const uint8_t nonce[8], uint8_t* mic, int micLength,
                                uint8_t* payload, int length);
  // Decrypts the payload in place, then answers whether the recomputed code equals `mic` (true for a code
  // length of 0; compared in constant time). The payload stays decrypted whatever the answer.
  static bool decryptionPpacket(const uint8_t key[16], const uint8_t nonce[8], const uint8_t* mic, int micLength,
                                uint8_t* payload, int length);

  // out[0] = opcode, out[1..16] = E(key, the text's block). False without writing when the text holds more
  // than 16 bytes. `out` holds at least 17 bytes.
  static bool getNetworkInfo(uint8_t* out, uint8_t opcode, std::string_view text, const uint8_t key[16]);
  // out[0] = opcode, out[1..16] = E(key, block).
  static bool getNetworkInfoByte(uint8_t* out, uint8_t opcode, const uint8_t block[16], const uint8_t key[16]);
};

}  // namespace vanyx
