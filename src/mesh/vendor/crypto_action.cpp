/*
 * Wraps single-block AES-128 in byte reversals and builds the login proof, session key and packet
 * cipher on it. Packet functions set up one VmeshReversedKey and run vmeshIntegrityCode and
 * vmeshCounterStream with it: code first when encrypting, stream first when decrypting. The
 * pairing functions turn texts into 16-byte blocks and pass them through aes_att_encryption as key
 * or input. Results go to the caller's buffers, and nothing is kept between calls.
 */
#include "mesh/vendor/crypto_action.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "foundation/crypto/aes.h"
#include "foundation/crypto/compare.h"
#include "foundation/random.h"

namespace vanyx {

namespace {

// A key in AES byte order, set up once for the blocks of one call (the reversal and the key schedule are
// paid once per packet, not once per block); the reversed copy is wiped when the call ends.
struct VmeshReversedKey {
  explicit VmeshReversedKey(const uint8_t key[16]) : encryptor(reversedCopy(key)) {}
  ~VmeshReversedKey() { OPENSSL_cleanse(bytes, sizeof bytes); }
  // Copying is barred so that the reversed key stays in the one array the destructor wipes.
  VmeshReversedKey(const VmeshReversedKey&) = delete;
  VmeshReversedKey& operator=(const VmeshReversedKey&) = delete;
  const uint8_t* reversedCopy(const uint8_t key[16]) {
    std::reverse_copy(key, key + 16, bytes);
    return bytes;
  }
  // Must stay declared before encryptor: members are initialised in declaration order, and
  // encryptor's initialiser fills this array through reversedCopy.
  uint8_t bytes[16];
  VanyxAes128BlockEncryptor encryptor;
};

// E under a key set up by VmeshReversedKey.
bool vmeshEncryptReversed(VmeshReversedKey& key, const uint8_t input[16], uint8_t output[16]) {
  // Working in a local block lets input and output be the same buffer, as the callers below do
  // with a, and leaves output alone when the cipher fails.
  uint8_t block[16];
  std::reverse_copy(input, input + 16, block);
  if (!key.encryptor.encrypt(block, block)) return false;
  std::reverse_copy(block, block + 16, output);
  return true;
}

// The integrity code of the plaintext: A = E(V || L || 0^7), then each 16-byte run of the payload folded in
// and enciphered.
bool vmeshIntegrityCode(VmeshReversedKey& key, const uint8_t nonce[8], const uint8_t* payload, int length,
                        uint8_t a[16]) {
  std::fill_n(a, 16, 0);
  std::copy_n(nonce, 8, a);
  // The length takes a single byte of the block, which is why the packet functions refuse lengths
  // above 255.
  a[8] = static_cast<uint8_t>(length);
  if (!vmeshEncryptReversed(key, a, a)) return false;
  for (int i = 0; i < length; ++i) {
    a[i % 16] ^= payload[i];
    // A short last run is enciphered as if padded with zeros. Length 20 enciphers at i = 15 and i
    // = 19; length 16 only once, at i = 15; length 0 leaves just the opening block.
    if (i % 16 == 15 || i == length - 1) {
      if (!vmeshEncryptReversed(key, a, a)) return false;
    }
  }
  return true;
}

// XORs the counter stream (counter byte, then V, then 0^7; the counter byte counts the 16-byte runs) in.
bool vmeshCounterStream(VmeshReversedKey& key, const uint8_t nonce[8], uint8_t* payload, int length) {
  uint8_t q[16] = {};
  std::copy_n(nonce, 8, q + 1);
  uint8_t s[16] = {};
  for (int i = 0; i < length; ++i) {
    // A new stream block is made at the start of each 16-byte run, the first with counter 0. 255
    // bytes need 16 blocks, so the counter byte cannot wrap.
    if (i % 16 == 0) {
      if (!vmeshEncryptReversed(key, q, s)) return false;
      ++q[0];
    }
    // XOR undoes itself, so the same function serves encryption and decryption.
    payload[i] ^= s[i % 16];
  }
  OPENSSL_cleanse(s, sizeof s);
  return true;
}

bool vmeshXorCredentials(std::string_view name, std::string_view password, VanyxVendorMeshBlock& out) {
  auto n = vanyxsdk_vendorMeshCredentialBlock(name);
  auto w = vanyxsdk_vendorMeshCredentialBlock(password);
  if (!n || !w) return false;
  // The zero padding takes part, so where one text has ended the other's bytes pass unchanged:
  // "ab" and "c" give 02 62 and then zeros.
  for (size_t i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>((*n)[i] ^ (*w)[i]);
  OPENSSL_cleanse(n->data(), n->size());
  OPENSSL_cleanse(w->data(), w->size());
  return true;
}

}  // namespace

std::optional<VanyxVendorMeshBlock> vanyxsdk_vendorMeshCredentialBlock(std::string_view text) {
  // The limit is in bytes, not characters. A text of exactly 16 bytes fits and leaves no zero at
  // the end; an empty one gives a block of zeros.
  if (text.size() > 16) return std::nullopt;
  VanyxVendorMeshBlock block{};
  std::copy(text.begin(), text.end(), block.begin());
  return block;
}

void aes_att_swap(uint8_t buffer[16]) { std::reverse(buffer, buffer + 16); }

bool aes_att_encryption(const uint8_t key[16], const uint8_t input[16], uint8_t output[16]) {
  VmeshReversedKey reversed(key);
  return vmeshEncryptReversed(reversed, input, output);
}

bool aes_att_decryption(const uint8_t key[16], const uint8_t input[16], uint8_t output[16]) {
  uint8_t reversed[16];
  std::reverse_copy(key, key + 16, reversed);
  uint8_t block[16];
  std::reverse_copy(input, input + 16, block);
  const bool ok = vanyxsdk_aes128DecryptBlock(reversed, block, block);
  // Wiped before the result is tested, so the failure path clears the key copy too.
  OPENSSL_cleanse(reversed, sizeof reversed);
  if (!ok) return false;
  std::reverse_copy(block, block + 16, output);
  return true;
}

int aes_att_er(const uint8_t name[16], const uint8_t password[16], const uint8_t random[16], uint8_t result[16]) {
  uint8_t a[16] = {};
  // The random half is the key here and the credentials are the input; getSectionKey uses the
  // credentials as the key.
  std::copy_n(random, 8, a);
  uint8_t b[16];
  for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(name[i] ^ password[i]);
  uint8_t proof[16];
  const bool ok = aes_att_encryption(a, b, proof);
  OPENSSL_cleanse(b, sizeof b);
  // A cipher failure gives the same 0 as a mismatch, but leaves result unwritten.
  if (!ok) return 0;
  uint8_t out[16];
  std::copy_n(random, 8, out);
  std::copy_n(proof, 8, out + 8);
  const bool equal = vanyxsdk_constantTimeEquals(std::span<const uint8_t>(out, 16), std::span<const uint8_t>(random, 16));
  // Written only after the comparison, so result may be the same buffer as random.
  std::copy_n(out, 16, result);
  return equal ? 1 : 0;
}

bool VanyxCryptoAction::getRandPro(uint8_t* buffer, int32_t length) {
  // A null buffer or a length of zero or less counts as nothing to do and still answers true.
  if (buffer == nullptr || length <= 0) return true;
  std::fill_n(buffer, length, 0);
  for (int32_t i = 0; i < length; ++i) {
    // Starting at the refused value makes the loop draw at least once.
    uint8_t value = 0xFF;
    while (value == 0xFF) value = vanyxsdk_randomBytes(1)[0];
    buffer[i] = value;
  }
  return true;
}

bool VanyxCryptoAction::encryptPair(std::string_view name, std::string_view password, std::span<const uint8_t> random,
                                    uint8_t result[16]) {
  if (random.size() < 8) return false;
  auto n = vanyxsdk_vendorMeshCredentialBlock(name);
  auto w = vanyxsdk_vendorMeshCredentialBlock(password);
  if (!n || !w) return false;
  uint8_t padded[16] = {};
  // Short input is padded with zeros and bytes past the sixteenth are ignored. With 8 random bytes
  // the answer is false, yet result holds the finished request, so a request cannot be judged by
  // the return value.
  std::copy_n(random.begin(), std::min<size_t>(random.size(), 16), padded);
  const int equal = aes_att_er(n->data(), w->data(), padded, result);
  OPENSSL_cleanse(n->data(), n->size());
  OPENSSL_cleanse(w->data(), w->size());
  // The size test keeps a zero-padded tail from ever counting as a matching proof.
  return random.size() >= 16 && equal == 1;
}

bool VanyxCryptoAction::getSectionKey(std::string_view name, std::string_view password, const uint8_t rm[8],
                                      const uint8_t rs[8], uint8_t result[16]) {
  VanyxVendorMeshBlock key{};
  if (!vmeshXorCredentials(name, password, key)) return false;
  uint8_t input[16];
  // Rm fills bytes 0-7 and Rs bytes 8-15; swapping them would give a different key.
  std::copy_n(rm, 8, input);
  std::copy_n(rs, 8, input + 8);
  const bool ok = aes_att_encryption(key.data(), input, result);
  OPENSSL_cleanse(key.data(), key.size());
  return ok;
}

bool VanyxCryptoAction::encryptionPpacket(const uint8_t key[16], const uint8_t nonce[8], uint8_t* mic, int micLength,
                                          uint8_t* payload, int length) {
  if (length < 0 || length > 255 || micLength < 0 || micLength > 16) return false;
  VmeshReversedKey reversed(key);
  uint8_t a[16];
  // The code covers the plaintext, so it has to be computed before the stream overwrites the
  // payload.
  if (!vmeshIntegrityCode(reversed, nonce, payload, length, a)) return false;
  if (!vmeshCounterStream(reversed, nonce, payload, length)) return false;
  // A micLength of 2 sends the first two bytes of the code. They are stored only once both steps
  // have succeeded.
  std::copy_n(a, micLength, mic);
  return true;
}

bool VanyxCryptoAction::decryptionPpacket(const uint8_t key[16], const uint8_t nonce[8], const uint8_t* mic,
                                          int micLength, uint8_t* payload, int length) {
  if (length < 0 || length > 255 || micLength < 0 || micLength > 16) return false;
  VmeshReversedKey reversed(key);
  // The code was made over plaintext, so the stream must come off before it can be recomputed.
  if (!vmeshCounterStream(reversed, nonce, payload, length)) return false;
  // With no code to compare, mic is not read, and true says only that the stream was applied.
  if (micLength == 0) return true;
  uint8_t a[16];
  if (!vmeshIntegrityCode(reversed, nonce, payload, length, a)) return false;
  return vanyxsdk_constantTimeEquals(std::span<const uint8_t>(a, static_cast<size_t>(micLength)),
                                     std::span<const uint8_t>(mic, static_cast<size_t>(micLength)));
}

bool VanyxCryptoAction::getNetworkInfo(uint8_t* out, uint8_t opcode, std::string_view text, const uint8_t key[16]) {
  auto block = vanyxsdk_vendorMeshCredentialBlock(text);
  if (!block) return false;
  const bool ok = getNetworkInfoByte(out, opcode, block->data(), key);
  OPENSSL_cleanse(block->data(), block->size());
  return ok;
}

bool VanyxCryptoAction::getNetworkInfoByte(uint8_t* out, uint8_t opcode, const uint8_t block[16],
                                           const uint8_t key[16]) {
  // Encrypting into a local block first leaves out untouched when the cipher fails, opcode byte
  // included.
  uint8_t encrypted[16];
  if (!aes_att_encryption(key, block, encrypted)) return false;
  out[0] = opcode;
  std::copy_n(encrypted, 16, out + 1);
  return true;
}

}  // namespace vanyx
