/*
 * Checks AES-128-GCM encryption and decryption against published vectors, then the way failures
 * are reported. Encryption returns the ciphertext with the 16-byte tag at its end, and decryption
 * expects that same layout. Both give an optional result and can fill in an error object passed by
 * pointer. Some failures set that error and one leaves it untouched, so callers have to look at
 * the result first.
 */
#include "foundation/crypto/gcm.h"

#include <gtest/gtest.h>

#include "foundation/hex.h"
#include "foundation/crypto/crypto_test_support.h"

namespace vanyx {
namespace {

// Fields are hex text. Ciphertext and tag are kept apart, as in the published tables, and joined
// in the test. IVs may differ in length: most cases use 12 bytes, but one uses 8, which GCM has to
// hash into its starting counter.
struct GcmCase {
  const char* name;
  const char *key, *iv, *aad, *plain, *cipher, *tag;
};

// The AES-128 test cases of the original GCM paper (as carried into SP 800-38D validation).
const GcmCase kCases[] = {
    {"Case2_ZeroBlock", "00000000000000000000000000000000", "000000000000000000000000", "",
     "00000000000000000000000000000000", "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
    {"Case4_WithAad", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"Case3_NoAad", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"Case5_ShortIv", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbad",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c742373806900e49f24b22b097544d4896b424989b5e1ebac0f07c23f4598",
     "3612d2e79e3b0785561be14aaca2fccb"},
};

class GcmVectors : public testing::TestWithParam<GcmCase> {};

TEST_P(GcmVectors, EncryptAppendsTheTagAndDecryptReturnsThePlaintext) {
  const GcmCase& c = GetParam();
  Bytes sealed = H(c.cipher);
  const Bytes tag = H(c.tag);
  // The tag goes after the ciphertext, because that is the form both functions work with.
  sealed.insert(sealed.end(), tag.begin(), tag.end());
  VanyxError error;
  EXPECT_EQ(vanyxsdk_aes128GCMEncryptWithKeyData(H(c.plain), H(c.key), H(c.iv), H(c.aad), &error), sealed);
  EXPECT_EQ(vanyxsdk_aes128GCMDencryptWithKeyData(sealed, H(c.key), H(c.iv), H(c.aad), &error), H(c.plain));
  // One error object serves both calls, and its code must still be 0 after they succeed.
  EXPECT_EQ(error.code, 0);
}

INSTANTIATE_TEST_SUITE_P(Vectors, GcmVectors, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Gcm, TamperedInputGivesTheNamedTagError) {
  const Bytes key = H("feffe9928665731c6d6a8f9467308308");
  const Bytes iv = H("cafebabefacedbaddecaf888");
  const Bytes aad = H("feedface");
  const auto sealed = vanyxsdk_aes128GCMEncryptWithKeyData(H("0102030405"), key, iv, aad);
  ASSERT_TRUE(sealed);
  struct Tamper {
    const char* what;
    Bytes data, key, aad;
  };
  // The sealed data is 5 bytes of ciphertext and 16 of tag, so changing the last byte damages the
  // tag and changing the first damages the ciphertext.
  Bytes flippedTag = *sealed;
  flippedTag.back() ^= 1;
  Bytes flippedCipher = *sealed;
  flippedCipher.front() ^= 1;
  Bytes wrongKey = key;
  wrongKey[0] ^= 1;
  // Each entry changes one input and leaves the others right. All four must end in the same tag
  // error, since GCM cannot tell which input was wrong.
  for (const Tamper& t : {Tamper{"tag", flippedTag, key, aad}, Tamper{"ciphertext", flippedCipher, key, aad},
                          Tamper{"key", *sealed, wrongKey, aad}, Tamper{"aad", *sealed, key, {}}}) {
    VanyxError error;
    EXPECT_FALSE(vanyxsdk_aes128GCMDencryptWithKeyData(t.data, t.key, iv, t.aad, &error)) << t.what;
    EXPECT_EQ(error.message, "EVP_DecryptFinal tag failed") << t.what;
    EXPECT_EQ(error.domain, kVanyxErrorDomain);
  }
}

TEST(Gcm, ShortInputGivesNothingAndNoError) {
  VanyxError error;
  // Fifteen bytes cannot hold a tag, so decryption gives up early and leaves the error as it was.
  // A caller that checks only the error would miss this failure.
  EXPECT_FALSE(vanyxsdk_aes128GCMDencryptWithKeyData(Bytes(15, 1), Bytes(16, 0), Bytes(12, 0), {}, &error));
  EXPECT_EQ(error, VanyxError());
  // Exactly a tag: an empty plaintext is valid.
  const auto sealed = vanyxsdk_aes128GCMEncryptWithKeyData({}, Bytes(16, 0), Bytes(12, 0), {});
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), 16u);
  EXPECT_EQ(vanyxsdk_aes128GCMDencryptWithKeyData(*sealed, Bytes(16, 0), Bytes(12, 0), {}), Bytes{});
}

TEST(Gcm, EmptyIvFailsWithTheStepName) {
  VanyxError error;
  EXPECT_FALSE(vanyxsdk_aes128GCMEncryptWithKeyData(H("01"), Bytes(16, 0), {}, {}, &error));
  // The message names the step that failed, here setting the IV length, which cannot be zero.
  EXPECT_EQ(error.message, "EVP_CTRL_GCM_SET_IVLEN failed");
}

TEST(Gcm, KeyIsItsFirst16Bytes) {
  const Bytes iv(12, 7);
  // The key is 20 bytes of the value 3, and the result must match a 16-byte key of the same value,
  // so the last four bytes are ignored and not refused.
  Bytes longKey(20, 3);
  EXPECT_EQ(vanyxsdk_aes128GCMEncryptWithKeyData(H("0102"), longKey, iv, {}),
            vanyxsdk_aes128GCMEncryptWithKeyData(H("0102"), Bytes(16, 3), iv, {}));
}

}  // namespace
}  // namespace vanyx
