/*
 * Compares the AES functions with published vectors and pins down how they treat padding, odd key
 * sizes and bad input. The general cipher function takes mode, direction, key, IV, data and a
 * padding flag, and is run first with padding off so that output and vectors have equal length.
 * The ECB, CBC and CFB helpers are then tested on the same key and plaintext constants, which lets
 * their results be checked against parts of the same vectors. Refused input shows up as an empty
 * optional, which differs from a present but empty result.
 */
#include "foundation/crypto/aes.h"

#include <gtest/gtest.h>

#include "foundation/hex.h"
#include "foundation/crypto/crypto_test_support.h"

namespace vanyx {
namespace {

// NIST SP 800-38A, F.1-F.3: the four-block plaintext shared by every AES example there.
const Bytes kPlain = H(
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
const Bytes kKey128 = H("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kKey256 = H("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const Bytes kIv = H("000102030405060708090a0b0c0d0e0f");

// One mode and key size with its expected ciphertext. The key is a pointer to one of the constants
// above, so those must outlive the test run.
struct NistCase {
  const char* name;
  VanyxAESMode mode;
  const Bytes* key;
  const char* cipherHex;
};

class NistSp80038A : public testing::TestWithParam<NistCase> {};

TEST_P(NistSp80038A, EncryptsAndDecryptsTheFourBlocks) {
  const NistCase& c = GetParam();
  const Bytes expected = H(c.cipherHex);
  // The IV is passed in ECB mode too, and the result must still match the vector, so ECB has to
  // ignore it.
  EXPECT_EQ(vanyxsdk_aesCipher(c.mode, true, *c.key, kIv, kPlain, false), expected);
  EXPECT_EQ(vanyxsdk_aesCipher(c.mode, false, *c.key, kIv, expected, false), kPlain);
}

// The last argument turns the case name into the test name. GoogleTest accepts only letters,
// digits and underscores there, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Vectors, NistSp80038A,
    testing::Values(
        NistCase{"ECB_AES128", VanyxAESMode::ECB, &kKey128,
                 "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
                 "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
        NistCase{"CBC_AES128", VanyxAESMode::CBC, &kKey128,
                 "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                 "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        NistCase{"CFB128_AES128", VanyxAESMode::CFB128, &kKey128,
                 "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
                 "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
        NistCase{"CBC_AES256", VanyxAESMode::CBC, &kKey256,
                 "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                 "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"}),
    [](const auto& info) { return std::string(info.param.name); });

// CTR is checked separately: its counter block differs from the shared IV above.
TEST(AesCipher, CtrMatchesNistF5) {
  // The counter ends in 0xfeff, so the step to the second block gives 0xff00 and exercises the
  // carry from one byte into the next.
  const Bytes counter = H("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  const Bytes expected = H(
      "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
      "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee");
  EXPECT_EQ(vanyxsdk_aesCipher(VanyxAESMode::CTR, true, kKey128, counter, kPlain, false), expected);
}

TEST(AesCipher, RejectsBadKeyAndIvSizesAndPartialBlocksWithoutPadding) {
  // Each line breaks one rule: a one-byte key, a two-byte IV, then two bytes of data with padding
  // off. The missing IV in the first is not the cause, since ECB needs none.
  EXPECT_FALSE(vanyxsdk_aesCipher(VanyxAESMode::ECB, true, H("00"), {}, kPlain, false));
  EXPECT_FALSE(vanyxsdk_aesCipher(VanyxAESMode::CBC, true, kKey128, H("0001"), kPlain, false));
  EXPECT_FALSE(vanyxsdk_aesCipher(VanyxAESMode::CBC, true, kKey128, kIv, H("0102"), false));
}

TEST(Aes128Ecb, PadsWithPkcs7AndRoundTrips) {
  const Bytes block(kPlain.begin(), kPlain.begin() + 16);
  const auto cipher = vanyxsdk_aes128EncryptWithKeyData(block, kKey128);
  ASSERT_TRUE(cipher);
  ASSERT_EQ(cipher->size(), 32u);  // a whole block of padding after a full block
  // ECB encrypts each block on its own, so the first block equals the start of the ECB vector
  // although padding follows it.
  EXPECT_EQ(Bytes(cipher->begin(), cipher->begin() + 16), H("3ad77bb40d7a3660a89ecaf32466ef97"));
  EXPECT_EQ(vanyxsdk_aes128DecryptWithKeyData(*cipher, kKey128), block);

  const auto empty = vanyxsdk_aes128EncryptWithKeyData({}, kKey128);
  ASSERT_TRUE(empty);
  // Padding adds at least one byte, so empty input becomes one full block, and decrypting it gives
  // a present, empty result.
  EXPECT_EQ(empty->size(), 16u);
  EXPECT_EQ(vanyxsdk_aes128DecryptWithKeyData(*empty, kKey128), Bytes{});
}

// These helpers accept a key of the wrong length, where the general cipher function refuses it.
// The 5-byte key behaves as if eleven zero bytes followed it, and of the 20-byte key the last four
// bytes have no effect.
TEST(Aes128Ecb, KeyIsCutOrZeroFilledTo16Bytes) {
  const Bytes data = H("00112233445566778899");
  const Bytes shortKey = H("0102030405");
  const Bytes filled = H("01020304050000000000000000000000");
  EXPECT_EQ(vanyxsdk_aes128EncryptWithKeyData(data, shortKey), vanyxsdk_aes128EncryptWithKeyData(data, filled));
  Bytes longKey = kKey128;
  longKey.insert(longKey.end(), {0xde, 0xad, 0xbe, 0xef});
  EXPECT_EQ(vanyxsdk_aes128EncryptWithKeyData(data, longKey), vanyxsdk_aes128EncryptWithKeyData(data, kKey128));
  EXPECT_EQ(vanyxsdk_aes128EncryptWithKeyData(data, {}), vanyxsdk_aes128EncryptWithKeyData(data, Bytes(16, 0)));
}

TEST(Aes128Ecb, DecryptRefusesBadPaddingAndPartialBlocks) {
  // A block whose plaintext ends in 0x00 is no PKCS#7 padding.
  const auto raw = vanyxsdk_aesCipher(VanyxAESMode::ECB, true, kKey128, {}, Bytes(16, 0), false);
  ASSERT_TRUE(raw);
  EXPECT_FALSE(vanyxsdk_aes128DecryptWithKeyData(*raw, kKey128));
  // Five bytes are not a whole block. Empty input is refused as well, because padded ciphertext is
  // at least 16 bytes long.
  EXPECT_FALSE(vanyxsdk_aes128DecryptWithKeyData(H("0102030405"), kKey128));
  EXPECT_FALSE(vanyxsdk_aes128DecryptWithKeyData({}, kKey128));
}

TEST(Aes128Cbc, MatchesNistFirstBlockAndRoundTrips) {
  const auto cipher = vanyxsdk_aes128CBCEncryptWithKeyData(kPlain, kKey128, kIv);
  ASSERT_TRUE(cipher);
  // The 64 bytes of plaintext already fill four blocks, so padding adds a fifth: 64 + 16 = 80.
  ASSERT_EQ(cipher->size(), 80u);
  EXPECT_EQ(Bytes(cipher->begin(), cipher->begin() + 16), H("7649abac8119b246cee98e9b12e9197d"));
  EXPECT_EQ(vanyxsdk_aes128CBCDecryptWithKeyData(*cipher, kKey128, kIv), kPlain);
  // Unlike the key in the ECB helpers, a short IV is not filled up but refused.
  EXPECT_FALSE(vanyxsdk_aes128CBCEncryptWithKeyData(kPlain, kKey128, H("0001")));
}

TEST(Aes256, UsesZeroIvAndA32ByteKey) {
  // With a zero IV the first CBC block is the ECB block (SP 800-38A F.1.5).
  const Bytes block(kPlain.begin(), kPlain.begin() + 16);
  const auto cipher = vanyxsdk_aes256EncryptWithKeyData(block, kKey256);
  ASSERT_TRUE(cipher);
  ASSERT_EQ(cipher->size(), 32u);
  EXPECT_EQ(Bytes(cipher->begin(), cipher->begin() + 16), H("f3eed1bdb5d2a03c064b5a7e3db181f8"));
  EXPECT_EQ(vanyxsdk_aes256DecryptWithKeyData(*cipher, kKey256), block);

  const Bytes shortKey(kKey256.begin(), kKey256.begin() + 20);
  Bytes filled = shortKey;
  // The 20-byte key must act like the same bytes followed by twelve zeros, the 32-byte counterpart
  // of the rule for AES-128.
  filled.resize(32, 0);
  EXPECT_EQ(vanyxsdk_aes256EncryptWithKeyData(block, shortKey), vanyxsdk_aes256EncryptWithKeyData(block, filled));
  EXPECT_EQ(vanyxsdk_aes256EncryptWithKeyData(H("0102"), kKey256)->size(), 16u);
  // Cutting the 32-byte ciphertext to 20 leaves a partial second block, which decryption must
  // refuse before padding matters.
  EXPECT_FALSE(vanyxsdk_aes256DecryptWithKeyData(Bytes(cipher->begin(), cipher->begin() + 20), kKey256));
}

TEST(AesCfb, KeepsTheInputLength) {
  // 21 bytes are one full block and five more, so the last step uses only part of the key stream.
  const Bytes odd(kPlain.begin(), kPlain.begin() + 21);
  const auto cipher = vanyxsdk_encryptAESCFBWithKey(odd, kKey128, kIv);
  ASSERT_TRUE(cipher);
  ASSERT_EQ(cipher->size(), 21u);
  // These are the first 21 bytes of the CFB128 vector: a shorter input gives a prefix of the
  // longer result.
  EXPECT_EQ(vanyxsdk_hexString(*cipher), "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0");
  EXPECT_EQ(vanyxsdk_decryptAESCFBWithkey(*cipher, kKey128, kIv), odd);
  // CFB adds no padding, so empty input gives an empty result and not a block. A missing IV is
  // still an error.
  EXPECT_EQ(vanyxsdk_encryptAESCFBWithKey({}, kKey128, kIv), Bytes{});
  EXPECT_FALSE(vanyxsdk_encryptAESCFBWithKey(odd, kKey128, {}));
}

}  // namespace
}  // namespace vanyx
