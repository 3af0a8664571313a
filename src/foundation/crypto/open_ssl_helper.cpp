/*
 * Derives mesh keys, encrypts single blocks, seals messages with CCM and masks network headers by
 * checking sizes and then handing the bytes to the CMAC, AES and CCM functions. The derivations
 * build on cmacOrEmpty; k2, k3 and k4 first get an intermediate key T from derivationKey, which
 * calls back into calculateSalt. Failure travels as an empty byte string, so an empty T or mask
 * ends the calculation at once. No state is kept between calls.
 */
#include "foundation/crypto/open_ssl_helper.h"

#include <string_view>

#include "foundation/crypto/aes.h"
#include "foundation/crypto/ccm.h"
#include "foundation/crypto/cmac.h"

namespace vanyx {

namespace {

constexpr size_t kKeySize = 16;
constexpr size_t kMeshNonceSize = 13;

// An empty key left by a failed earlier CMAC also fails this size check, so chained calls pass the
// failure on.
Bytes cmacOrEmpty(const Bytes& data, const Bytes& key) {
  if (key.size() != kKeySize) return {};
  return vanyxsdk_aesCMAC(data, key).value_or(Bytes{});
}

Bytes opensslText(std::string_view s) { return Bytes(s.begin(), s.end()); }

// T = CMAC_{s1(saltText)}(N), the first step shared by k2, k3 and k4.
Bytes derivationKey(const VanyxSDKOpenSSLHelper& h, const Bytes& n, std::string_view saltText) {
  // N is the message of this CMAC, not its key, so cmacOrEmpty would let a wrong length through;
  // it has to be refused here.
  if (n.size() != kKeySize) return {};
  return cmacOrEmpty(n, h.calculateSalt(opensslText(saltText)));
}

// PECB: the first 6 bytes of e(privacyKey, 0x0000000000 || IV index || privacy random).
Bytes pecb(const Bytes& ivIndex, const Bytes& privacyRandom, const Bytes& privacyKey) {
  Bytes plain;
  // With the 4-byte IV index and the 7 random bytes both callers supply, this is 5 + 4 + 7 = 16
  // bytes, exactly one AES block.
  plain.reserve(5 + ivIndex.size() + privacyRandom.size());
  plain.resize(5, 0);
  plain.insert(plain.end(), ivIndex.begin(), ivIndex.end());
  plain.insert(plain.end(), privacyRandom.begin(), privacyRandom.end());
  const auto block = vanyxsdk_aesCipher(VanyxAESMode::ECB, true, privacyKey, {}, plain, false);
  if (!block) return {};
  return Bytes(block->begin(), block->begin() + 6);
}

// Reads six bytes of each argument without a check, so callers must pass at least that many; a
// mask has to be tested for empty first.
Bytes xor6(const Bytes& a, const Bytes& b) {
  Bytes out(6);
  for (size_t i = 0; i < 6; ++i) out[i] = a[i] ^ b[i];
  return out;
}

}  // namespace

Bytes VanyxSDKOpenSSLHelper::calculateSalt(const Bytes& data) const { return cmacOrEmpty(data, Bytes(kKeySize, 0)); }

Bytes VanyxSDKOpenSSLHelper::calculateCMAC(const Bytes& data, const Bytes& key) const { return cmacOrEmpty(data, key); }

Bytes VanyxSDKOpenSSLHelper::calculateK1WithN(const Bytes& n, const Bytes& salt, const Bytes& p) const {
  // The salt takes the key position and must be 16 bytes, while N and P may have other lengths.
  const Bytes t = cmacOrEmpty(n, salt);
  return t.empty() ? Bytes{} : cmacOrEmpty(p, t);
}

Bytes VanyxSDKOpenSSLHelper::calculateK2WithN(const Bytes& n, const Bytes& p) const {
  const Bytes t = derivationKey(*this, n, "smk2");
  if (t.empty()) return {};
  Bytes result;
  Bytes previous;  // T0 is empty
  for (uint8_t counter = 1; counter <= 3; ++counter) {
    // Round 1 authenticates P || 01, round 2 T1 || P || 02 and round 3 T2 || P || 03, so the
    // rounds cannot be reordered.
    Bytes input = previous;
    input.insert(input.end(), p.begin(), p.end());
    input.push_back(counter);
    previous = cmacOrEmpty(input, t);
    // Gives up the bytes gathered so far, so a caller gets 1 + 16 + 16 = 33 bytes or none.
    if (previous.empty()) return {};
    if (counter == 1) {
      // Only one masked byte of T1 is kept, for example 0xE5 & 0x7F = 0x65, but the whole of T1
      // still feeds the next round.
      result.push_back(previous.back() & 0x7F);
    } else {
      result.insert(result.end(), previous.begin(), previous.end());
    }
  }
  return result;
}

Bytes VanyxSDKOpenSSLHelper::calculateK3WithN(const Bytes& n) const {
  const Bytes t = derivationKey(*this, n, "smk3");
  if (t.empty()) return {};
  Bytes input = opensslText("id64");
  input.push_back(0x01);
  const Bytes mac = cmacOrEmpty(input, t);
  return mac.empty() ? Bytes{} : Bytes(mac.end() - 8, mac.end());
}

Bytes VanyxSDKOpenSSLHelper::calculateK4WithN(const Bytes& n) const {
  const Bytes t = derivationKey(*this, n, "smk4");
  if (t.empty()) return {};
  Bytes input = opensslText("id6");
  input.push_back(0x01);
  const Bytes mac = cmacOrEmpty(input, t);
  // Keeps the low six bits: a last byte of 0xC5 gives 0x05.
  return mac.empty() ? Bytes{} : Bytes{static_cast<uint8_t>(mac.back() & 0x3F)};
}

Bytes VanyxSDKOpenSSLHelper::calculateEvalueWithData(const Bytes& data, const Bytes& key) const {
  if (data.size() != 16 || key.size() != kKeySize) return {};
  return vanyxsdk_aesCipher(VanyxAESMode::ECB, true, key, {}, data, false).value_or(Bytes{});
}

Bytes VanyxSDKOpenSSLHelper::calculateCCM(const Bytes& data, const Bytes& key, const Bytes& nonce,
                                          uint8_t /*dataSize*/, uint8_t micSize) const {
  if (nonce.size() != kMeshNonceSize) return {};
  return vanyxsdk_aes128CCMEncrypt(data, key, nonce, micSize).value_or(Bytes{});
}

Bytes VanyxSDKOpenSSLHelper::calculateDecryptedCCM(const Bytes& data, const Bytes& key, const Bytes& nonce,
                                                   uint8_t /*dataSize*/, const Bytes& mic) const {
  if (nonce.size() != kMeshNonceSize) return {};
  return vanyxsdk_aes128CCMDecrypt(data, key, nonce, mic).value_or(Bytes{});
}

Bytes VanyxSDKOpenSSLHelper::obfuscateENCPDU(const Bytes& encryptedPdu, const Bytes& ctlTtl,
                                             const Bytes& sequenceNumber, const Bytes& ivIndex,
                                             const Bytes& privacyKey, const Bytes& srcAddr) const {
  if (encryptedPdu.size() < 7 || ctlTtl.size() != 1 || sequenceNumber.size() != 3 || ivIndex.size() != 4 ||
      privacyKey.size() != kKeySize || srcAddr.size() != 2) {
    return {};
  }
  const Bytes mask = pecb(ivIndex, Bytes(encryptedPdu.begin(), encryptedPdu.begin() + 7), privacyKey);
  if (mask.empty()) return {};
  Bytes header = ctlTtl;
  header.insert(header.end(), sequenceNumber.begin(), sequenceNumber.end());
  header.insert(header.end(), srcAddr.begin(), srcAddr.end());
  return xor6(header, mask);
}

Bytes VanyxSDKOpenSSLHelper::deobfuscateENCPDU(const Bytes& networkPdu, const Bytes& ivIndex,
                                               const Bytes& privacyKey) const {
  if (networkPdu.size() < 14 || ivIndex.size() != 4 || privacyKey.size() != kKeySize) return {};
  const Bytes mask = pecb(ivIndex, Bytes(networkPdu.begin() + 7, networkPdu.begin() + 14), privacyKey);
  if (mask.empty()) return {};
  return xor6(Bytes(networkPdu.begin() + 1, networkPdu.begin() + 7), mask);
}

}  // namespace vanyx
