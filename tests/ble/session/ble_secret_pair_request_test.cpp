// The Security pair request in its three layouts and the pairing id, checked against bytes written out here
// from the layout description.
#include <gtest/gtest.h>

#include "ble/session/secret_new_config.h"
#include "foundation/crypto/hash.h"
#include "foundation/hex.h"

namespace vanyx {
namespace {

// Characters go in as they are, with no length byte or terminator, so the expected layouts below
// are plain joins.
Bytes pairTestText(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes pairTestConcat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(BleSecretPairRequestTest, PairingIdPacksTwentyCharactersAndKeepsOthers) {
  // Each character gives 6 bits: 20 make 120 bits, or 15 bytes, and a closing 0xFF brings the id
  // to 16. Nineteen "0" leave zeros, and the "Z" (61, binary 111101) fills the last 6 bits, so the
  // fifteenth byte is 0x3D.
  const Bytes zeros = VanyxBLESecretNewConfig::handlePairingUUID(std::string(19, '0') + "Z");
  Bytes expected(14, 0x00);
  expected.push_back(0x3D);
  expected.push_back(0xFF);
  EXPECT_EQ(zeros, expected);
  // An id of another length is not packed: three characters stay three bytes, without the 0xFF.
  EXPECT_EQ(VanyxBLESecretNewConfig::handlePairingUUID("abc").size(), 3u);
  const Bytes packed = VanyxBLESecretNewConfig::handlePairingUUID("0123456789abcdefghij");
  ASSERT_EQ(packed.size(), 16u);
  EXPECT_EQ(packed.back(), 0xFF);
  // "0","1","2","3" are 000000 000001 000010 000011: 00 10 83.
  EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 3), (Bytes{0x00, 0x10, 0x83}));
}

TEST(BleSecretPairRequestTest, LayoutsByProtocolVersion) {
  const std::string uuid = "uuid-1";
  const std::string pwd = "abcdef";
  const std::string devId = "dev-1";
  Bytes identity = pairTestConcat({pairTestText(uuid), pairTestText(pwd), pairTestText(devId)});
  // 6 + 6 + 5 = 17 bytes of text, followed by 27 zeros up to the fixed 44.
  identity.resize(44, 0);
  // The two keys travel as text but the sign as decoded hex: "a1b2c3d4" takes four bytes, not
  // eight.
  const Bytes keys = pairTestConcat({pairTestText("LK"), pairTestText("SK"), Bytes{0xA1, 0xB2, 0xC3, 0xD4}});
  struct Case {
    const char* name;
    std::string pv;
    std::optional<std::string> beacon, localKey, secKey, sign;
    std::string capability;
    Bytes expected;
  };
  // The version picks the layout. 2.2 and 4.05 send only uuid and password, without padding and
  // ignoring the keys given. 3.0 to 4.0 add the padded identity and a key block; an empty local
  // key blanks the whole block to 36 zeros, while an absent sign blanks only its own four bytes.
  // From 4.1 a length byte precedes the beacon key, 0x02 for "0a0b" and 0x00 for none. At 4.8
  // capability "080000" (1 << 19) brings the keys in, while "040000" is bit 18 and does not.
  const Case cases[] = {
      {"layout 3", "2.2", std::nullopt, "LK", "SK", "a1b2c3d4", "", pairTestConcat({pairTestText(uuid), pairTestText(pwd)})},
      {"layout 2 with keys", "3.5", std::nullopt, "LK", "SK", "a1b2c3d4", "", pairTestConcat({identity, keys})},
      {"layout 2, empty local key", "4.0", std::nullopt, "", "SK", std::nullopt, "", pairTestConcat({identity, Bytes(36, 0)})},
      {"layout 2, no sign", "3.0", std::nullopt, "LK", "SK", std::nullopt, "",
       pairTestConcat({identity, pairTestText("LKSK"), Bytes(4, 0)})},
      {"layout 1, no beacon, no keys", "4.1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "",
       pairTestConcat({identity, Bytes{0x00, 0x05}})},
      {"layout 1, beacon", "4.2", "0a0b", std::nullopt, std::nullopt, std::nullopt, "",
       pairTestConcat({identity, Bytes{0x02, 0x0A, 0x0B, 0x05}})},
      {"4.8 without bit 19", "4.8", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "040000",
       pairTestConcat({identity, Bytes{0x00, 0x05, 0x00}})},
      {"4.8 with bit 19", "4.8", std::nullopt, "LK", "SK", "a1b2c3d4", "080000",
       pairTestConcat({identity, Bytes{0x00, 0x05}, keys, Bytes{0x02, 0x00, 0x01}})},
      {"between 4.0 and 4.1", "4.05", std::nullopt, "LK", "SK", "a1b2c3d4", "",
       pairTestConcat({pairTestText(uuid), pairTestText(pwd)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto payload = VanyxBLESecretNewConfig::handlePairRequestDataWithPV(c.pv, pwd, devId, uuid, c.beacon,
                                                                              c.localKey, c.secKey, c.sign, c.capability);
    ASSERT_TRUE(payload);
    // Compared as hex text, so that a mismatch prints readable bytes.
    EXPECT_EQ(vanyxsdk_hexString(*payload), vanyxsdk_hexString(c.expected));
  }
  // An empty version or an empty uuid yields no payload at all, not one filled up with zeros.
  EXPECT_FALSE(VanyxBLESecretNewConfig::handlePairRequestDataWithPV("", pwd, devId, uuid, {}, {}, {}, {}, ""));
  EXPECT_FALSE(VanyxBLESecretNewConfig::handlePairRequestDataWithPV("4.8", pwd, devId, "", {}, {}, {}, {}, ""));
  // An identity that does not fit its 44 bytes is refused, not cut.
  bool tooLong = false;
  // 6 + 6 + 40 = 52 bytes. The flag tells this refusal apart from the two above.
  EXPECT_FALSE(VanyxBLESecretNewConfig::handlePairRequestDataWithPV("4.8", pwd, std::string(40, 'd'), uuid, {}, {}, {},
                                                                    {}, "", &tooLong));
  EXPECT_TRUE(tooLong);
  // The boundary: an identity of exactly 44 bytes goes out whole, one of 45 is refused.
  const auto exact = VanyxBLESecretNewConfig::handlePairRequestDataWithPV("4.1", pwd, std::string(32, 'd'), uuid, {},
                                                                          {}, {}, {}, "", &tooLong);
  ASSERT_TRUE(exact);
  // The flag was still true from the refusal before, so the call has to clear it when the identity
  // fits.
  EXPECT_FALSE(tooLong);
  EXPECT_EQ(Bytes(exact->begin(), exact->begin() + 44),
            pairTestConcat({pairTestText(uuid), pairTestText(pwd), pairTestText(std::string(32, 'd'))}));
  EXPECT_FALSE(VanyxBLESecretNewConfig::handlePairRequestDataWithPV("4.1", pwd, std::string(33, 'd'), uuid, {}, {}, {},
                                                                    {}, "", &tooLong));
  EXPECT_TRUE(tooLong);
}

TEST(BleSecretPairRequestTest, KeyHelpers) {
  // The argument is hex that is decoded before hashing: "616263" is "abc".
  EXPECT_EQ(VanyxBLESecretNewConfig::secretKeyEncrypyMD5("616263"), vanyxsdk_md5String(std::string("abc")));
  uint16_t flags = 0;
  // A false value leaves the flags alone; true sets the bit at the given position beside those
  // already set: 1 << 3 and 1 << 0 give 0x0009.
  VanyxBLESecretNewConfig::_addAppFlag(&flags, false, 3);
  EXPECT_EQ(flags, 0);
  VanyxBLESecretNewConfig::_addAppFlag(&flags, true, 3);
  VanyxBLESecretNewConfig::_addAppFlag(&flags, true, 0);
  EXPECT_EQ(flags, 0x0009);
}

}  // namespace
}  // namespace vanyx
