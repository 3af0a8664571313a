// The mesh security functions against the sample data of the Bluetooth Mesh Profile.
#include "foundation/crypto/open_ssl_helper.h"

#include <gtest/gtest.h>

#include "foundation/hex.h"
#include "foundation/crypto/crypto_test_support.h"

namespace vanyx {
namespace {

// Goes through string_view, so the literal's closing zero byte is not included; with it, the salt
// of "test" would come out different.
Bytes T(std::string_view text) { return Bytes(text.begin(), text.end()); }

class MeshSampleData : public testing::Test {
 protected:
  VanyxSDKOpenSSLHelper helper;
};

TEST_F(MeshSampleData, SaltAndKeyDerivations) {
  EXPECT_EQ(helper.calculateSalt(T("test")), H("b73cefbd641ef2ea598c2b6efb62f79c"));
  EXPECT_EQ(helper.calculateK1WithN(H("3216d1509884b533248541792b877f98"), H("2ba14ffa0df84a2831938d57d276cab4"),
                                    H("5a09d60797eeb4478aada59db3352a0d")),
            H("f6ed15a8934afbe7d83e8dcb57fcf5d7"));
  // The result is 33 bytes: the NID in the first, then the 16-byte encryption key and the 16-byte
  // privacy key.
  EXPECT_EQ(helper.calculateK2WithN(H("f7a2a44f8e8a8029064f173ddc1e2b00"), H("00")),
            H("7f 9f589181a0f50de73c8070c7a6d27f46 4c715bd4a64b938f99b453351653124f"));
  EXPECT_EQ(helper.calculateK3WithN(H("f7a2a44f8e8a8029064f173ddc1e2b00")), H("ff046958233db014"));
  EXPECT_EQ(helper.calculateK4WithN(H("3216d1509884b533248541792b877f98")), H("38"));
}

TEST_F(MeshSampleData, K2UsesTheWholePlaintext) {
  const Bytes n = H("f7a2a44f8e8a8029064f173ddc1e2b00");
  const Bytes a = helper.calculateK2WithN(n, H("010203040506070809"));
  // Both inputs start with 01 and differ only after it, so a derivation that took just the first
  // byte would give equal results.
  const Bytes b = helper.calculateK2WithN(n, H("01ffffffffffffffff"));
  ASSERT_EQ(a.size(), 33u);
  EXPECT_NE(a, b);
}

// Sample message #1: a control message from 0x1201 to 0xfffd, IV index 0x12345678.
struct Message1 {
  Bytes netKey = H("7dd7364cd842ad18c17c2b820c84c3d6");
  Bytes ivIndex = H("12345678");
  // Thirteen bytes: type 00, CTL and TTL 80, sequence 000001, source 1201, two bytes of padding,
  // then the IV index.
  Bytes nonce = H("00800000011201000012345678");
  Bytes plain = H("fffd034b50057e400000010000");            // DST || transport PDU
  Bytes sealed = H("b5e5bfdacbaf6cb7fb6bff871f035444ce83a670df");  // EncDST || EncTransportPDU || NetMIC
  Bytes networkPdu = H("68eca487516765b5e5bfdacbaf6cb7fb6bff871f035444ce83a670df");
};

TEST_F(MeshSampleData, NetworkPduOfMessage1) {
  const Message1 m;
  const Bytes k2 = helper.calculateK2WithN(m.netKey, H("00"));
  ASSERT_EQ(k2.size(), 33u);
  EXPECT_EQ(k2[0], 0x68);
  const Bytes encryptionKey(k2.begin() + 1, k2.begin() + 17);
  const Bytes privacyKey(k2.begin() + 17, k2.end());
  EXPECT_EQ(encryptionKey, H("0953fa93e7caac9638f58820220a398e"));
  EXPECT_EQ(privacyKey, H("8b84eedec100067d670971dd2aa700cf"));

  EXPECT_EQ(helper.calculateCCM(m.plain, encryptionKey, m.nonce, static_cast<uint8_t>(m.plain.size()), 8), m.sealed);
  const Bytes cipher(m.sealed.begin(), m.sealed.end() - 8), mic(m.sealed.end() - 8, m.sealed.end());
  // The length argument is 0 while the cipher has 13 bytes, and the full plaintext must still come
  // back: the size is taken from the data.
  EXPECT_EQ(helper.calculateDecryptedCCM(cipher, encryptionKey, m.nonce, 0, mic), m.plain);
  Bytes badMic = mic;
  badMic[3] ^= 1;
  // One flipped bit in the MIC has to give empty bytes, not the unverified plaintext.
  EXPECT_EQ(helper.calculateDecryptedCCM(cipher, encryptionKey, m.nonce, 0, badMic), Bytes{});

  EXPECT_EQ(helper.obfuscateENCPDU(m.sealed, H("80"), H("000001"), m.ivIndex, privacyKey, H("1201")),
            H("eca487516765"));
  // Takes the whole PDU, unlike the call above, and gives back CTL and TTL, sequence and source in
  // one piece: 80, 000001, 1201.
  EXPECT_EQ(helper.deobfuscateENCPDU(m.networkPdu, m.ivIndex, privacyKey), H("800000011201"));
}

TEST_F(MeshSampleData, CcmWithFourByteMicAndLongPayloads) {
  const Bytes key = H("0953fa93e7caac9638f58820220a398e");
  const Bytes nonce = H("00800000011201000012345678");
  Bytes plain(300, 0x5a);
  // Callers pass the length modulo 256 (44 here); the whole message must still be sealed.
  const Bytes sealed = helper.calculateCCM(plain, key, nonce, static_cast<uint8_t>(plain.size()), 4);
  // 300 bytes of cipher and 4 of MIC; sealing only the passed length would give 48.
  ASSERT_EQ(sealed.size(), 304u);
  const Bytes cipher(sealed.begin(), sealed.end() - 4), mic(sealed.end() - 4, sealed.end());
  EXPECT_EQ(helper.calculateDecryptedCCM(cipher, key, nonce, 44, mic), plain);
}

TEST_F(MeshSampleData, WrongSizesGiveEmptyBytes) {
  // A valid 16-byte key, so that the calls using it can fail only over another argument.
  const Bytes key(16, 1);
  EXPECT_EQ(helper.calculateCMAC(H("01"), H("0102")), Bytes{});
  EXPECT_EQ(helper.calculateK2WithN(H("0102"), H("00")), Bytes{});
  EXPECT_EQ(helper.calculateEvalueWithData(H("01"), key), Bytes{});
  // CCM here takes a 13-byte nonce; this one has 12.
  EXPECT_EQ(helper.calculateCCM(H("01"), key, Bytes(12, 0), 1, 4), Bytes{});
  // One byte short: the header ends at byte 7 and the mask is computed from the 7 bytes after it,
  // 14 in all. The next call passes 6 of those 7.
  EXPECT_EQ(helper.deobfuscateENCPDU(Bytes(13, 0), H("12345678"), key), Bytes{});
  EXPECT_EQ(helper.obfuscateENCPDU(Bytes(6, 0), H("80"), H("000001"), H("12345678"), key, H("1201")), Bytes{});
}

TEST_F(MeshSampleData, EValueIsOneAesBlock) {
  // SP 800-38A F.1.1, first block.
  EXPECT_EQ(helper.calculateEvalueWithData(H("6bc1bee22e409f96e93d7e117393172a"), H("2b7e151628aed2a6abf7158809cf4f3c")),
            H("3ad77bb40d7a3660a89ecaf32466ef97"));
}

}  // namespace
}  // namespace vanyx
