// The vendor mesh cipher against known answers: the FIPS-197 example through the byte reversal, vectors that a
// separate script computed from the standard AES block, and the testbed node's own cipher on the same inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "foundation/hex.h"
#include "foundation/random.h"
#include "mesh/vendor/crypto_action.h"
#include "mesh/vendor/vendor_mesh_vectors.h"
#include "testbed/ble/vendor_mesh/vendor_mesh_node_cipher.h"

namespace vanyx {
namespace {

namespace kv = vendor_mesh_vectors;
namespace node = testbed::vendor_mesh;

Bytes vmcH(std::string_view hex) { return vanyxsdk_dataFromHexString(hex); }
Bytes vmcReversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

TEST(VendorMeshCryptoTest, BlockCipherIsFips197ThroughTheByteReversal) {
  const Bytes key = vmcReversed(vmcH("000102030405060708090a0b0c0d0e0f"));
  const Bytes plain = vmcReversed(vmcH("00112233445566778899aabbccddeeff"));
  uint8_t out[16];
  ASSERT_TRUE(aes_att_encryption(key.data(), plain.data(), out));
  EXPECT_EQ(vanyxsdk_hexString(Bytes(out, out + 16)), vanyxsdk_hexString(vmcReversed(vmcH("69c4e0d86a7b0430d8cdb78070b4c55a"))));
  uint8_t back[16];
  ASSERT_TRUE(aes_att_decryption(key.data(), out, back));
  EXPECT_EQ(Bytes(back, back + 16), plain);
  // In place, as the frames use it.
  uint8_t inPlace[16];
  std::copy(plain.begin(), plain.end(), inPlace);
  ASSERT_TRUE(aes_att_encryption(key.data(), inPlace, inPlace));
  EXPECT_EQ(Bytes(inPlace, inPlace + 16), Bytes(out, out + 16));
}

TEST(VendorMeshCryptoTest, CredentialBlocksArePaddedAndRefusedOver16Bytes) {
  auto n = vanyxsdk_vendorMeshCredentialBlock("abc");
  ASSERT_TRUE(n);
  EXPECT_EQ(vanyxsdk_hexString(Bytes(n->begin(), n->end())), "61626300000000000000000000000000");
  EXPECT_TRUE(vanyxsdk_vendorMeshCredentialBlock(std::string(16, 'x')));
  EXPECT_FALSE(vanyxsdk_vendorMeshCredentialBlock(std::string(17, 'x')));
  // Three UTF-8 bytes of one character count as three.
  EXPECT_FALSE(vanyxsdk_vendorMeshCredentialBlock("\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5"));
  uint8_t result[16];
  const Bytes rm = vmcH(kv::kRm);
  EXPECT_FALSE(VanyxCryptoAction::encryptPair(std::string(17, 'x'), "p", rm, result));
  EXPECT_FALSE(VanyxCryptoAction::getSectionKey("n", std::string(17, 'x'), rm.data(), rm.data(), result));
}

TEST(VendorMeshCryptoTest, ProofSessionKeyAndNetworkInfoMatchTheScriptVectors) {
  const Bytes rm = vmcH(kv::kRm), rs = vmcH(kv::kRs);
  uint8_t result[16];
  EXPECT_FALSE(VanyxCryptoAction::encryptPair(kv::kName, kv::kPassword, rm, result));  // request form
  EXPECT_EQ(vanyxsdk_hexString(Bytes(result, result + 16)), std::string(kv::kRm) + kv::kProofRm);

  Bytes reply = rs;
  const Bytes proofRs = vmcH(kv::kProofRs);
  reply.insert(reply.end(), proofRs.begin(), proofRs.end());
  EXPECT_TRUE(VanyxCryptoAction::encryptPair(kv::kName, kv::kPassword, reply, result));
  reply[12] ^= 0x01;
  EXPECT_FALSE(VanyxCryptoAction::encryptPair(kv::kName, kv::kPassword, reply, result));
  EXPECT_FALSE(VanyxCryptoAction::encryptPair("other", kv::kPassword, Bytes(reply.begin(), reply.end()), result));

  uint8_t key[16];
  ASSERT_TRUE(VanyxCryptoAction::getSectionKey(kv::kName, kv::kPassword, rm.data(), rs.data(), key));
  EXPECT_EQ(vanyxsdk_hexString(Bytes(key, key + 16)), kv::kSessionKey);

  uint8_t info[17];
  ASSERT_TRUE(VanyxCryptoAction::getNetworkInfo(info, 4, "home_mesh", key));
  EXPECT_EQ(vanyxsdk_hexString(Bytes(info, info + 17)), kv::kNameInfo);
  const Bytes ltk = vmcH("4e91a73b0df268c51ab957e3822fd460");
  ASSERT_TRUE(VanyxCryptoAction::getNetworkInfoByte(info, 6, ltk.data(), key));
  EXPECT_EQ(vanyxsdk_hexString(Bytes(info, info + 17)), kv::kLtkInfo);
  EXPECT_FALSE(VanyxCryptoAction::getNetworkInfo(info, 4, std::string(17, 'n'), key));
}

TEST(VendorMeshCryptoTest, PacketCipherMatchesTheScriptVectors) {
  const Bytes key = vmcH(kv::kSessionKey), nonce = vmcH(kv::kNonce);
  struct Case {
    const char* plain;
    const char* cipher;
    const char* mic;
  };
  for (const Case& c : {Case{kv::kPlain15, kv::kCipher15, kv::kMic15}, Case{kv::kPlain13, kv::kCipher13, kv::kMic13},
                        Case{kv::kPlain17, kv::kCipher17, kv::kMic17}}) {
    SCOPED_TRACE(c.plain);
    Bytes payload = vmcH(c.plain);
    const int micLength = static_cast<int>(vmcH(c.mic).size());
    uint8_t mic[16] = {};
    ASSERT_TRUE(VanyxCryptoAction::encryptionPpacket(key.data(), nonce.data(), mic, micLength, payload.data(),
                                                     static_cast<int>(payload.size())));
    EXPECT_EQ(vanyxsdk_hexString(payload), c.cipher);
    EXPECT_EQ(vanyxsdk_hexString(Bytes(mic, mic + micLength)), c.mic);
    EXPECT_TRUE(VanyxCryptoAction::decryptionPpacket(key.data(), nonce.data(), mic, micLength, payload.data(),
                                                     static_cast<int>(payload.size())));
    EXPECT_EQ(vanyxsdk_hexString(payload), c.plain);
  }
  // An empty payload is untouched and its code is E(K, V || 00 || 0^7).
  uint8_t mic[2];
  uint8_t none = 0x5A;
  ASSERT_TRUE(VanyxCryptoAction::encryptionPpacket(key.data(), nonce.data(), mic, 2, &none, 0));
  EXPECT_EQ(none, 0x5A);
  EXPECT_EQ(vanyxsdk_hexString(Bytes(mic, mic + 2)), kv::kMicEmpty);
}

TEST(VendorMeshCryptoTest, TamperedCipherTextFailsButStaysDecryptedAndCodeLengthZeroAlwaysPasses) {
  const Bytes key = vmcH(kv::kSessionKey), nonce = vmcH(kv::kNonce);
  Bytes payload = vmcH(kv::kCipher13);
  payload[4] ^= 0x80;
  const Bytes mic = vmcH(kv::kMic13);
  EXPECT_FALSE(VanyxCryptoAction::decryptionPpacket(key.data(), nonce.data(), mic.data(), 2, payload.data(), 13));
  Bytes expected = vmcH(kv::kPlain13);
  expected[4] ^= 0x80;  // the counter stream flips the same bit of the plaintext
  EXPECT_EQ(payload, expected);
  Bytes any = vanyxsdk_randomBytes(13);
  EXPECT_TRUE(VanyxCryptoAction::decryptionPpacket(key.data(), nonce.data(), nullptr, 0, any.data(), 13));
}

TEST(VendorMeshCryptoTest, AgreesWithTheTestbedNodeCipherOnRandomInputs) {
  for (int round = 0; round < 40; ++round) {
    const Bytes key = vanyxsdk_randomBytes(16), nonce = vanyxsdk_randomBytes(8);
    const Bytes plain = vanyxsdk_randomBytes(static_cast<size_t>(round % 34));
    Bytes mine = plain;
    uint8_t mic[4];
    ASSERT_TRUE(VanyxCryptoAction::encryptionPpacket(key.data(), nonce.data(), mic, 4, mine.data(),
                                                     static_cast<int>(mine.size())));
    const auto theirs = node::nodeSeal(key, nonce, plain, 4);
    EXPECT_EQ(mine, theirs.payload);
    EXPECT_EQ(Bytes(mic, mic + 4), theirs.mic);
  }
}

TEST(VendorMeshCryptoTest, RandomBytesNeverHold0xFFAndDifferPerCall) {
  uint8_t a[255], b[255];
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(VanyxCryptoAction::getRandPro(a, sizeof a));
    EXPECT_EQ(std::count(a, a + sizeof a, 0xFF), 0);
  }
  VanyxCryptoAction::getRandPro(b, sizeof b);
  EXPECT_FALSE(std::equal(a, a + sizeof a, b));
}

}  // namespace
}  // namespace vanyx
