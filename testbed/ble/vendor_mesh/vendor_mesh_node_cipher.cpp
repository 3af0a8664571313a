/*
 * Does the node's side of the mesh cryptography with one primitive, nodeE, an AES block whose key,
 * input and output are byte-reversed. For login, nodeProof and nodeSessionKey XOR the name and
 * password blocks and run nodeE over the result or under it. For packets, nodeSeal and nodeOpen
 * pair a chained code over the plaintext with a counter keystream. No state is kept, so a result
 * depends on the arguments alone.
 */
#include "testbed/ble/vendor_mesh/vendor_mesh_node_cipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace vanyx::testbed::vendor_mesh {

namespace {

Bytes nodeReversed(Bytes bytes) {
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

// One block goes through without a final call. The output has 32 bytes because OpenSSL may write
// up to a block more than its input, and padding is off because a padded decryption would hold the
// block back.
Bytes nodeAesBlock(const Bytes& key, const Bytes& block, bool encrypt) {
  if (key.size() != 16 || block.size() != 16) throw std::invalid_argument("vendor mesh node: block of 16 bytes");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(32);
  int len = 0;
  EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, out.data(), &len, block.data(), 16);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(16);
  return out;
}

Bytes nodeXor(const Bytes& a, const Bytes& b) {
  Bytes out(a.size());
  for (size_t i = 0; i < a.size(); ++i) out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
  return out;
}

// The first block is nonce, plaintext length, then zeros; each 16 bytes of plaintext are XORed in
// and enciphered in turn. With an 8-byte nonce and 20 bytes of plaintext, a[8] starts as 0x14 and
// the second pass XORs only a[0] to a[3].
Bytes nodeMic(const Bytes& key, const Bytes& nonce, const Bytes& plain) {
  Bytes a = nonce;
  a.push_back(static_cast<uint8_t>(plain.size()));
  a.resize(16, 0);
  a = nodeE(key, a);
  for (size_t start = 0; start < plain.size(); start += 16) {
    const size_t end = std::min(plain.size(), start + 16);
    for (size_t i = start; i < end; ++i) a[i - start] ^= plain[i];
    a = nodeE(key, a);
  }
  return a;
}

// XOR undoes itself, so nodeSeal and nodeOpen both call this.
Bytes nodeStream(const Bytes& key, const Bytes& nonce, const Bytes& data) {
  Bytes out = data;
  for (size_t run = 0; run * 16 < data.size(); ++run) {
    // The run number, then the nonce, zero-padded to one block (written in place: g++ 12 misreads an
    // insert into a one-byte vector as a write past its end).
    Bytes counter(16, 0);
    counter[0] = static_cast<uint8_t>(run);
    std::copy_n(nonce.begin(), std::min<size_t>(nonce.size(), 15), counter.begin() + 1);
    const Bytes s = nodeE(key, counter);
    for (size_t i = run * 16; i < std::min(data.size(), run * 16 + 16); ++i) out[i] ^= s[i - run * 16];
  }
  return out;
}

}  // namespace

Bytes nodeE(const Bytes& key, const Bytes& block) {
  return nodeReversed(nodeAesBlock(nodeReversed(key), nodeReversed(block), true));
}

Bytes nodeD(const Bytes& key, const Bytes& block) {
  return nodeReversed(nodeAesBlock(nodeReversed(key), nodeReversed(block), false));
}

Bytes nodeCredential(const std::string& text) {
  Bytes block(text.begin(), text.begin() + static_cast<ptrdiff_t>(std::min<size_t>(text.size(), 16)));
  block.resize(16, 0);
  return block;
}

Bytes nodeProof(const std::string& name, const std::string& password, const Bytes& random) {
  // The random's first 8 bytes, zero-padded (written in place, as in nodeStream).
  Bytes key(16, 0);
  std::copy_n(random.begin(), 8, key.begin());
  Bytes proof = nodeE(key, nodeXor(nodeCredential(name), nodeCredential(password)));
  proof.resize(8);
  return proof;
}

// rm comes before rs, and together they must make 16 bytes, or nodeAesBlock throws.
Bytes nodeSessionKey(const std::string& name, const std::string& password, const Bytes& rm, const Bytes& rs) {
  Bytes input = rm;
  input.insert(input.end(), rs.begin(), rs.end());
  return nodeE(nodeXor(nodeCredential(name), nodeCredential(password)), input);
}

SealedPacket nodeSeal(const Bytes& key, const Bytes& nonce, const Bytes& plain, size_t micLength) {
  Bytes mic = nodeMic(key, nonce, plain);
  mic.resize(micLength);
  return {nodeStream(key, nonce, plain), mic};
}

// Deciphers first, since the code covers the plaintext, and compares only as many bytes as `mic`
// has. The plaintext is returned on a mismatch too, so callers must look at the flag.
std::pair<Bytes, bool> nodeOpen(const Bytes& key, const Bytes& nonce, const Bytes& cipher, const Bytes& mic) {
  Bytes plain = nodeStream(key, nonce, cipher);
  Bytes expected = nodeMic(key, nonce, plain);
  expected.resize(mic.size());
  return {plain, expected == mic};
}

}  // namespace vanyx::testbed::vendor_mesh
