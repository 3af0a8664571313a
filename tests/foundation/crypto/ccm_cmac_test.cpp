// AES-CCM and AES-CMAC against their published vectors.
#include <gtest/gtest.h>

#include "foundation/crypto/ccm.h"
#include "foundation/crypto/cmac.h"
#include "foundation/hex.h"
#include "foundation/crypto/crypto_test_support.h"

namespace vanyx {
namespace {

// One published vector, with the byte fields written as hex. The sealed text is the ciphertext
// with the MIC straight after it, and mic is the MIC's length in bytes. In the first case 4 bytes
// of plaintext and a 4-byte MIC make 8 sealed bytes.
struct CcmCase {
  const char* name;
  const char *key, *nonce, *aad, *plain, *sealed;
  size_t mic;
};

const CcmCase kCcmCases[] = {
    // SP 800-38C, C.1 (4-byte MIC) and C.2 (6-byte MIC).
    {"Sp80038C_Example1", "404142434445464748494a4b4c4d4e4f", "10111213141516", "0001020304050607", "20212223",
     "7162015b4dac255d", 4},
    {"Sp80038C_Example2", "404142434445464748494a4b4c4d4e4f", "1011121314151617", "000102030405060708090a0b0c0d0e0f",
     "202122232425262728292a2b2c2d2e2f", "d2a1f0e051ea5f62081a7792073d593d1fc64fbfaccd", 6},
    // RFC 3610, packet vector #1 (8-byte MIC, 13-byte nonce).
    {"Rfc3610_Packet1", "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf", "00000003020100a0a1a2a3a4a5", "0001020304050607",
     "08090a0b0c0d0e0f101112131415161718191a1b1c1d1e",
     "588c979a61c663d2f066d0c2c0f989806d5f6b61dac38417e8d12cfdf926e0", 8},
};

class CcmVectors : public testing::TestWithParam<CcmCase> {};

TEST_P(CcmVectors, SealsAndOpens) {
  const CcmCase& c = GetParam();
  const Bytes sealed = H(c.sealed);
  EXPECT_EQ(vanyxsdk_aes128CCMEncrypt(H(c.plain), H(c.key), H(c.nonce), c.mic, H(c.aad)), sealed);
  // Encryption returns one joined buffer but decryption takes ciphertext and MIC separately, so
  // the sealed text is split mic bytes before its end. The cast makes the offset signed, as
  // iterator arithmetic expects.
  const Bytes cipher(sealed.begin(), sealed.end() - static_cast<long>(c.mic));
  const Bytes mic(sealed.end() - static_cast<long>(c.mic), sealed.end());
  EXPECT_EQ(vanyxsdk_aes128CCMDecrypt(cipher, H(c.key), H(c.nonce), mic, H(c.aad)), H(c.plain));

  // One flipped bit in either part must make decryption return nothing, not altered plaintext.
  Bytes badMic = mic;
  badMic[0] ^= 0x80;
  EXPECT_FALSE(vanyxsdk_aes128CCMDecrypt(cipher, H(c.key), H(c.nonce), badMic, H(c.aad)));
  Bytes badCipher = cipher;
  badCipher.back() ^= 1;
  EXPECT_FALSE(vanyxsdk_aes128CCMDecrypt(badCipher, H(c.key), H(c.nonce), mic, H(c.aad)));
}

INSTANTIATE_TEST_SUITE_P(Vectors, CcmVectors, testing::ValuesIn(kCcmCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ccm, RejectsInvalidSizesAndHandlesEmptyMessages) {
  const Bytes key(16, 1), nonce(13, 2);
  // Each call has one wrong size. CCM takes a 16-byte key here, a nonce of 7 to 13 bytes and an
  // even MIC length from 4 to 16, so 6 and 14 fall just outside the nonce range and 5 is odd.
  EXPECT_FALSE(vanyxsdk_aes128CCMEncrypt(H("01"), Bytes(15, 1), nonce, 4));
  EXPECT_FALSE(vanyxsdk_aes128CCMEncrypt(H("01"), key, Bytes(6, 2), 4));
  EXPECT_FALSE(vanyxsdk_aes128CCMEncrypt(H("01"), key, Bytes(14, 2), 4));
  EXPECT_FALSE(vanyxsdk_aes128CCMEncrypt(H("01"), key, nonce, 5));
  // Decryption has no length argument: the MIC's own size tells it, and two bytes are too few.
  EXPECT_FALSE(vanyxsdk_aes128CCMDecrypt(H("01"), key, nonce, Bytes(2, 0)));

  const auto sealed = vanyxsdk_aes128CCMEncrypt({}, key, nonce, 8);
  ASSERT_TRUE(sealed);
  // With no plaintext the output is the MIC alone, and opening it gives a present, empty message.
  EXPECT_EQ(sealed->size(), 8u);
  EXPECT_EQ(vanyxsdk_aes128CCMDecrypt({}, key, nonce, *sealed), Bytes{});
}

TEST(Ccm, LongMessagesKeepTheirFullLength) {
  const Bytes key(16, 7), nonce(13, 9);
  // 300 does not fit in one byte, so a length cut to eight bits would come out as 44. A 13-byte
  // nonce leaves CCM two bytes for the length, which is enough for 300.
  Bytes plain(300);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i);
  const auto sealed = vanyxsdk_aes128CCMEncrypt(plain, key, nonce, 4);
  ASSERT_TRUE(sealed);
  ASSERT_EQ(sealed->size(), 304u);
  const Bytes cipher(sealed->begin(), sealed->end() - 4), mic(sealed->end() - 4, sealed->end());
  EXPECT_EQ(vanyxsdk_aes128CCMDecrypt(cipher, key, nonce, mic), plain);
}

// RFC 4493, section 4: the four examples under one key.
TEST(Cmac, Rfc4493Examples) {
  const Bytes key = H("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes message = H(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  struct Case {
    size_t length;
    const char* mac;
  };
  // Lengths 16 and 64 end on a full block, while 0 and 40 leave the last block to be padded. CMAC
  // uses a different subkey for each of the two situations, so both need cases.
  for (const Case& c : {Case{0, "bb1d6929e95937287fa37d129b756746"}, Case{16, "070a16b46b4d4144f79bdd9dd04a287c"},
                        Case{40, "dfa66747de9ae63030ca32611497c827"}, Case{64, "51f0bebf7e3b9d92fc49741779363cfe"}}) {
    EXPECT_EQ(vanyxsdk_aesCMAC(Bytes(message.begin(), message.begin() + static_cast<long>(c.length)), key), H(c.mac))
        << c.length;
  }
  // A key of the wrong size is refused, not filled up.
  EXPECT_FALSE(vanyxsdk_aesCMAC(message, H("0102")));
}

}  // namespace
}  // namespace vanyx
