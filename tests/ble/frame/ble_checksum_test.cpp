/*
 * Checks the checksums, the session key mixing and the AES helper against fixed answers, either
 * checked-in vectors looked up by name or values written out in the tests. Checksum vectors pass
 * through bigEndianVector to become numbers that compare directly with a CRC result, while key and
 * cipher vectors are compared as bytes. The limits, such as short keys and partial blocks, are
 * tested beside the known answers.
 */
#include "ble/frame/ble_checksum.h"

#include <gtest/gtest.h>

#include <string>

#include "ble/frame/ble_aes_utils.h"
#include "ble/frame/ble_frame_vectors.h"
#include "ble/frame/crc32.h"

namespace vanyx {
namespace {


// Folds the bytes high first, so 12 34 gives 0x1234. The 32-bit result holds four bytes; a longer
// vector would push its leading bytes out.
uint32_t bigEndianVector(const std::string& name) {
  uint32_t value = 0;
  for (uint8_t byte : bleFrameVector(name)) value = (value << 8) | byte;
  return value;
}

TEST(BleChecksumTest, CrcCheckValuesMatch) {
  const std::string digits = "123456789";
  const auto* bytes = reinterpret_cast<const uint8_t*>(digits.data());
  EXPECT_EQ(OTACalcCRC(bytes, 9), bigEndianVector("crc16_modbus_digits"));
  EXPECT_EQ(OTACalcCRC(reinterpret_cast<const uint8_t*>("abc"), 3), bigEndianVector("crc16_modbus_abc"));
  // A length of zero or below gives the bare start value 0xFFFF.
  EXPECT_EQ(OTACalcCRC(bytes, 0), 0xFFFF);
  EXPECT_EQ(OTACalcCRC(bytes, -3), 0xFFFF);
  EXPECT_EQ(CalcCRC(bytes, 9), bigEndianVector("crc16_8005_digits"));
  // The input is hex text, two digits a byte: 31 to 39 are the characters 1 to 9.
  EXPECT_EQ(VanyxCRC32::crc32("313233343536373839"), "CBF43926");
  EXPECT_EQ(std::stoul(VanyxCRC32::crc32("313233343536373839"), nullptr, 16), bigEndianVector("crc32_digits"));
  EXPECT_EQ(VanyxCRC32::crc32(""), "00000000");
  EXPECT_EQ(VanyxCRC32::ToHex(0), "0");
  EXPECT_EQ(VanyxCRC32::ToHex(0xABC), "ABC");
}

TEST(BleChecksumTest, Crc8TableIsSmbus) {
  // Fills the table before it is read. Entry 1 is the polynomial 0x07 itself; entry 0x80 takes it
  // in at the first, seventh and eighth shift and ends at 0x89.
  init_crc8();
  EXPECT_EQ(vanyx_crc8_table()[0], 0x00);
  EXPECT_EQ(vanyx_crc8_table()[1], 0x07);
  EXPECT_EQ(vanyx_crc8_table()[0x80], 0x89);
}

TEST(BleChecksumTest, SessionKeyMixingMatchesKnownKeys) {
  for (int length : {12, 22}) {
    std::array<uint8_t, kVanyxSessionKeySize> key{};
    ASSERT_TRUE(made_session_key(bleFrameVector("session_key_source_" + std::to_string(length)), key));
    EXPECT_EQ(Bytes(key.begin(), key.end()), bleFrameVector("session_key_" + std::to_string(length))) << length;
  }
  // Only the first 16 source bytes count.
  Bytes longer = bleFrameVector("session_key_source_22");
  longer.resize(16);
  std::array<uint8_t, kVanyxSessionKeySize> key{};
  ASSERT_TRUE(made_session_key(longer, key));
  EXPECT_EQ(Bytes(key.begin(), key.end()), bleFrameVector("session_key_22"));
  // A source of 8 bytes or fewer gives no key.
  for (size_t length : {0, 1, 8}) {
    std::array<uint8_t, kVanyxSessionKeySize> untouched{};
    // A refusal must leave the output array as it was. The limit lies between 8 bytes, refused,
    // and 9, accepted below.
    EXPECT_FALSE(made_session_key(Bytes(length, 0x55), untouched)) << length;
    EXPECT_EQ(untouched, (std::array<uint8_t, kVanyxSessionKeySize>{}));
  }
  EXPECT_TRUE(made_session_key(Bytes(9, 0x55), key));
}

TEST(BleChecksumTest, AesCbcPadsWithZeroBytes) {
  Bytes key(16), iv(16);
  for (int i = 0; i < 16; ++i) {
    key[i] = static_cast<uint8_t>(i);
    iv[i] = static_cast<uint8_t>(0xA0 + i);
  }
  for (int length : {0, 5, 16, 17}) {
    Bytes plain(length);
    for (int i = 0; i < length; ++i) plain[i] = static_cast<uint8_t>(0x40 + i);
    const auto cipher = VanyxBLEAESUtils::vanyxsdk_aes128ByCBCModeEncryptWithData(plain, key, iv);
    ASSERT_TRUE(cipher) << length;
    EXPECT_EQ(*cipher, bleFrameVector("aes_cbc_zero_" + std::to_string(length))) << length;
    const auto back = VanyxBLEAESUtils::vanyxsdk_aes128ByCBCModeDecryptWithData(*cipher, key, iv);
    ASSERT_TRUE(back);
    // Zero padding can't be told from zeros in the data, so whole blocks come back: 17 plain bytes
    // return as 32, the last 15 of them zero.
    plain.resize(cipher->size(), 0);  // the zero padding stays
    EXPECT_EQ(*back, plain);
  }
  // Longer keys count with their first 16 bytes; a short key is filled up with zero bytes.
  Bytes longKey = key;
  longKey.push_back(0xEE);
  EXPECT_EQ(VanyxBLEAESUtils::vanyxsdk_aes128ByCBCModeEncryptWithData(Bytes(5, 1), longKey, iv),
            VanyxBLEAESUtils::vanyxsdk_aes128ByCBCModeEncryptWithData(Bytes(5, 1), key, iv));
  Bytes shortKey{1, 2, 3};
  Bytes filledKey = shortKey;
  filledKey.resize(16, 0);
  EXPECT_EQ(VanyxBLEAESUtils::vanyxsdk_aes128ByCBCModeEncryptWithData(Bytes(5, 1), shortKey, iv),
            VanyxBLEAESUtils::vanyxsdk_aes128ByCBCModeEncryptWithData(Bytes(5, 1), filledKey, iv));
  EXPECT_FALSE(VanyxBLEAESUtils::vanyxsdk_aes128ByCBCModeDecryptWithData(Bytes(20, 0), key, iv));
}

}  // namespace
}  // namespace vanyx
