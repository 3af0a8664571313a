// The simulated vendor-mesh node's own cipher, written apart from the SDK's: OpenSSL's AES-128 block with the
// byte reversal on key, input and output, the login proof, the session key and the packet cipher of the
// 20-byte frames. Byte strings in, byte strings out; slow and plain on purpose.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/bytes.h"

namespace vanyx::testbed::vendor_mesh {

// rev(AES-128(rev key, rev block)); both 16 bytes.
Bytes nodeE(const Bytes& key, const Bytes& block);
Bytes nodeD(const Bytes& key, const Bytes& block);
// A text's 16-byte block (zero padded); texts over 16 bytes are cut (the node's firmware has 16 bytes).
Bytes nodeCredential(const std::string& text);
// The 8-byte proof of an 8-byte random under name and password.
Bytes nodeProof(const std::string& name, const std::string& password, const Bytes& random);
Bytes nodeSessionKey(const std::string& name, const std::string& password, const Bytes& rm, const Bytes& rs);

struct SealedPacket {
  Bytes payload;  // enciphered
  Bytes mic;
};
SealedPacket nodeSeal(const Bytes& key, const Bytes& nonce, const Bytes& plain, size_t micLength);
// The plaintext, and whether the code matched.
std::pair<Bytes, bool> nodeOpen(const Bytes& key, const Bytes& nonce, const Bytes& cipher, const Bytes& mic);

}  // namespace vanyx::testbed::vendor_mesh
