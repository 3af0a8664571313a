// VanyxSDKOpenSSLHelper: the Bluetooth mesh security toolbox (s1, k1-k4, e, network-layer CCM and header
// obfuscation) on AES-128. Stateless: every operation takes and returns byte strings.
//
// Convention: an operation that cannot run (a key or a field of the wrong size, a cipher failure, a MIC
// mismatch) answers empty bytes.
#pragma once

#include <cstdint>

#include "foundation/bytes.h"

namespace vanyx {

class VanyxSDKOpenSSLHelper {
 public:
  // s1: the 16-byte AES-CMAC of `data` under the all-zero key.
  Bytes calculateSalt(const Bytes& data) const;
  // The 16-byte AES-CMAC of `data` under a 16-byte key.
  Bytes calculateCMAC(const Bytes& data, const Bytes& key) const;
  // k1: T = CMAC_salt(N), result = CMAC_T(P); 16 bytes.
  Bytes calculateK1WithN(const Bytes& n, const Bytes& salt, const Bytes& p) const;
  // k2 of a 16-byte key N and the plaintext P (all of it): 33 bytes, the NID (last byte of T1 & 0x7F), the
  // 16-byte encryption key and the 16-byte privacy key.
  Bytes calculateK2WithN(const Bytes& n, const Bytes& p) const;
  // k3: the 8-byte network ID of a 16-byte key.
  Bytes calculateK3WithN(const Bytes& n) const;
  // k4: one byte, the AID of an application key (last CMAC byte & 0x3F).
  Bytes calculateK4WithN(const Bytes& n) const;
  // e: AES-128 of one 16-byte block under a 16-byte key.
  Bytes calculateEvalueWithData(const Bytes& data, const Bytes& key) const;

  // AES-128-CCM of `data` under a 16-byte key and a 13-byte nonce, no additional data; answers the
  // ciphertext followed by a MIC of `micSize` bytes (4 or 8 in the mesh). `dataSize` is what callers pass
  // as the length (often modulo 256); the real length of `data` is always used, so messages of 256 bytes
  // and more are sealed correctly.
  Bytes calculateCCM(const Bytes& data, const Bytes& key, const Bytes& nonce, uint8_t dataSize,
                     uint8_t micSize) const;
  // The inverse: decrypts `data` and checks `mic` (whose length is the MIC size); the plaintext, or empty
  // bytes when the MIC does not match. `dataSize` plays no part.
  Bytes calculateDecryptedCCM(const Bytes& data, const Bytes& key, const Bytes& nonce, uint8_t dataSize,
                              const Bytes& mic) const;

  // Network header obfuscation: from the encrypted DST || TransportPDU || NetMIC (at least 7 bytes), the
  // 1-byte CTL/TTL, the 3-byte SEQ, the 4-byte IV index, the 16-byte privacy key and the 2-byte SRC;
  // answers the 6 bytes (CTL/TTL || SEQ || SRC) XOR PECB.
  Bytes obfuscateENCPDU(const Bytes& encryptedPdu, const Bytes& ctlTtl, const Bytes& sequenceNumber,
                        const Bytes& ivIndex, const Bytes& privacyKey, const Bytes& srcAddr) const;
  // The reverse on a whole network PDU (at least 14 bytes): the 6 clear bytes CTL/TTL || SEQ || SRC.
  Bytes deobfuscateENCPDU(const Bytes& networkPdu, const Bytes& ivIndex, const Bytes& privacyKey) const;
};

}  // namespace vanyx
