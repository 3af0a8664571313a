// The smart link's encodings against the worked example and the air format as a device decodes it, and the
// AES block functions against the published vectors.
#include <gtest/gtest.h>

#include <string>

#include "foundation/hex.h"
#include "pairing/smartlink/smart_aes.h"
#include "pairing/smartlink/smart_link_encoding.h"
#include "testbed/pairing/smart_link_decoder.h"

namespace vanyx {
namespace {

const Bytes kEncodingTestKey = {'q', '8', 'w', 'z', '2', 'm', 'k', 'v', '7', 'r', 't', 'b', '5', 'x', 'n', 'e'};

std::vector<std::array<uint8_t, 3>> encodingTestGroups(const std::vector<VanyxSmartLinkGroup>& groups) {
  std::vector<std::array<uint8_t, 3>> out;
  for (const auto& g : groups) out.push_back({g.a, g.b, g.c});
  return out;
}

std::vector<uint16_t> encodingTestLengths(const VanyxSmartLinkEncoding& encoding) {
  std::vector<uint16_t> lengths(kVanyxSmartLinkBroadcastPreamble.begin(), kVanyxSmartLinkBroadcastPreamble.end());
  lengths.insert(lengths.end(), encoding.broadcastBody.begin(), encoding.broadcastBody.end());
  return lengths;
}

TEST(SmartLinkEncoding, WorkedExampleOfSevenEightAndFourteenBytes) {
  auto encoding = vanyxsdk_smartLinkEncode("HomeNet", "secret12", "EUab12cd34ef56", kEncodingTestKey);
  ASSERT_TRUE(encoding);
  ASSERT_EQ(encoding->broadcastBody.size(), 52u);
  EXPECT_EQ(std::vector<uint16_t>(encoding->broadcastBody.begin(), encoding->broadcastBody.begin() + 4),
            (std::vector<uint16_t>{0x11, 0x2F, 0x3D, 0x4C}));
  ASSERT_EQ(encoding->multicastBody.size(), 31u);
  EXPECT_EQ(encoding->multicastPreamble[0].address(), "226.120.86.90");
  EXPECT_EQ(encoding->multicastPreamble[1].address(), "226.121.84.83");
  EXPECT_EQ(encoding->multicastPreamble[2].address(), "226.122.49.48");
  EXPECT_EQ(encoding->multicastBody[3].address(), "226.64.7.7");
  // SSID 3 + 4 entries, password (one cipher block) 3 + 8: the token field opens at 21.
  EXPECT_EQ(encoding->multicastBody[21].address(), "226.32.14.14");
  // Every group index and CRC sits in 0x80..0xFF, every data byte in 0x100..0x1FF.
  for (size_t i = 4; i < encoding->broadcastBody.size(); ++i) {
    const bool data = (i - 4) % 6 >= 2;
    EXPECT_EQ(encoding->broadcastBody[i] & (data ? 0x300 : 0x380), data ? 0x100 : 0x80) << i;
  }
}

TEST(SmartLinkEncoding, PasswordFieldEdges) {
  auto empty = vanyxsdk_smartLinkEncode("ssid", "", "tok", kEncodingTestKey);
  ASSERT_TRUE(empty);
  // SSID field: 3 + 2 entries from index 3; the password field follows with exactly three entries.
  EXPECT_EQ(empty->multicastBody[8], (VanyxSmartLinkGroup{0x00, 0, 0}));
  EXPECT_EQ(empty->multicastBody[9], (VanyxSmartLinkGroup{0x01, 0, 0}));
  EXPECT_EQ(empty->multicastBody[10], (VanyxSmartLinkGroup{0x02, 0, 0}));
  EXPECT_EQ(empty->multicastBody[11].a, 0x20);

  EXPECT_EQ(vanyxsdk_smartLinkPasswordCipher(std::string(16, 'p'), kEncodingTestKey).size(), 16u);
  EXPECT_EQ(vanyxsdk_smartLinkPasswordCipher(std::string(17, 'p'), kEncodingTestKey).size(), 32u);
  auto cipher64 = vanyxsdk_smartLinkPasswordCipher(std::string(64, 'p'), kEncodingTestKey);
  ASSERT_EQ(cipher64.size(), 64u);
  auto field = vanyxsdk_smartLinkFieldGroups(kVanyxSmartLinkFieldPassword, 64, 0, cipher64);
  ASSERT_EQ(field.size(), 35u);
  EXPECT_EQ(field[32].a, 0x20);
  EXPECT_EQ(field[34].a, 0x22);

  auto odd = vanyxsdk_smartLinkFieldGroups(kVanyxSmartLinkFieldSsid, 3, 0, Bytes{'a', 'b', 'c'});
  ASSERT_EQ(odd.size(), 5u);
  EXPECT_EQ(odd[3], (VanyxSmartLinkGroup{0x43, 'b', 'a'}));
  EXPECT_EQ(odd[4], (VanyxSmartLinkGroup{0x44, 0, 'c'}));
}

TEST(SmartLinkEncoding, InputBeyondTheBlockIsRefused) {
  std::string refusal;
  // 166 bytes of fields + 2 length bytes fill the 168-byte block exactly.
  EXPECT_TRUE(vanyxsdk_smartLinkEncode(std::string(100, 's'), std::string(52, 'p'), std::string(14, 't'),
                                       kEncodingTestKey));
  EXPECT_FALSE(vanyxsdk_smartLinkEncode(std::string(101, 's'), std::string(52, 'p'), std::string(14, 't'),
                                        kEncodingTestKey, &refusal));
  EXPECT_NE(refusal.find("169"), std::string::npos);
}

TEST(SmartLinkEncoding, DeviceDecodesBothStreamsBack) {
  struct Case {
    const char* name;
    std::string ssid, password, token;
  };
  const std::vector<Case> cases = {
      {"empty password", "HomeNet", "", "EUab12cd34ef56"},
      {"16-byte password", "HomeNet", "0123456789abcdef", "EUab12cd34ef56"},
      {"17-byte password", "HomeNet", "0123456789abcdefg", "EUab12cd34ef56"},
      {"64-byte password", "Net", std::string(64, 'x'), "EUab12cd34ef56"},
      {"odd SSID", "Odd", "pass", "EUab12cd34ef56"},
      {"UTF-8 SSID", "Caf\xC3\xA9 \xE2\x98\x95 W\xC3\xBC", "p\xC3\xA4ss w\xC3\xB6rd", "AYzz99yy88xx77"},
      {"empty SSID", "", "password", "EUab12cd34ef56"},
  };
  testbed::SmartLinkDecoder decoder;
  for (const auto& c : cases) {
    auto encoding = vanyxsdk_smartLinkEncode(c.ssid, c.password, c.token, kEncodingTestKey);
    ASSERT_TRUE(encoding) << c.name;
    const testbed::SmartLinkCredentials expected{c.ssid, c.password, c.token};
    EXPECT_EQ(decoder.decodeBroadcast(encodingTestLengths(*encoding)), expected) << c.name;
    EXPECT_EQ(decoder.decodeMulticast(encodingTestGroups(encoding->multicastBody)), expected) << c.name;
  }
}

TEST(SmartLinkAes, PublishedVectorsAndKeptState) {
  // FIPS-197 appendix C.1.
  const Bytes fipsKey = vanyxsdk_dataFromHexString("000102030405060708090a0b0c0d0e0f");
  const Bytes fipsPlain = vanyxsdk_dataFromHexString("00112233445566778899aabbccddeeff");
  Bytes out(16);
  AES128_ECB_encrypt(fipsPlain.data(), fipsKey.data(), out.data());
  EXPECT_EQ(vanyxsdk_hexString(out), "69c4e0d86a7b0430d8cdb78070b4c55a");
  Bytes back(16);
  AES128_ECB_decrypt(out.data(), fipsKey.data(), back.data());
  EXPECT_EQ(back, fipsPlain);

  // SP 800-38A F.2.1 / F.2.2, the second half continued with a null key and a null IV.
  const Bytes key = vanyxsdk_dataFromHexString("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes iv = vanyxsdk_dataFromHexString("000102030405060708090a0b0c0d0e0f");
  const Bytes plain = vanyxsdk_dataFromHexString(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const std::string expected =
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
  Bytes cipher(64);
  AES128_CBC_encrypt_buffer(cipher.data(), plain.data(), 32, key.data(), iv.data());
  AES128_CBC_encrypt_buffer(cipher.data() + 32, plain.data() + 32, 32, nullptr, nullptr);
  EXPECT_EQ(vanyxsdk_hexString(cipher), expected);
  Bytes decrypted(64);
  AES128_CBC_decrypt_buffer(decrypted.data(), cipher.data(), 64, key.data(), iv.data());
  EXPECT_EQ(decrypted, plain);
}

}  // namespace
}  // namespace vanyx
