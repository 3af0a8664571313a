// The cipher and byte helpers both advertising subsystems share, against the known answers computed by
// tests/beacon/data/make_beacon_vectors.py.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "beacon/beacon_vectors.h"
#include "foundation/crypto/xxtea.h"
#include "mesh/sig/mesh_beacon_crc8.h"

namespace vanyx {
namespace {

using beacontest::beaconVector;

// Copies exactly 16 bytes without looking at the length, so the named vector must hold at least
// that many.
std::array<uint8_t, 16> key16(const Bytes& bytes) {
  std::array<uint8_t, 16> key{};
  std::memcpy(key.data(), bytes.data(), 16);
  return key;
}

TEST(BeaconMeshCipherTest, EncryptsAsTheReferenceWithBigEndianPackingAndDecryptsBack) {
  const std::pair<const char*, const char*> cases[] = {{"16a", "k1"}, {"16b", "k2"}, {"8", "k3"}, {"24", "k1"}, {"400", "k3"}};
  for (auto [name, keyName] : cases) {
    SCOPED_TRACE(name);
    const auto key = key16(beaconVector(std::string("xxtea_key_") + keyName));
    Bytes data = beaconVector(std::string("xxtea_plain_") + name);
    const auto length = static_cast<int32_t>(data.size());
    // The cipher works in place, and the sign of the length picks the direction: positive
    // encrypts, negative decrypts. Both directions answer the length without its sign. The
    // decryption further down therefore needs the ciphertext this call leaves in data.
    EXPECT_EQ(vanyx_xxtea_u8(data.data(), length, key.data()), static_cast<uint32_t>(length));
    EXPECT_EQ(data, beaconVector(std::string("xxtea_cipher_") + name));
    // Packing the words little-endian, as many XXTEA libraries do, gives other bytes.
    EXPECT_NE(data, beaconVector(std::string("xxtea_le_cipher_") + name));
    EXPECT_EQ(vanyx_xxtea_u8(data.data(), -length, key.data()), static_cast<uint32_t>(length));
    EXPECT_EQ(data, beaconVector(std::string("xxtea_plain_") + name));
  }
}

TEST(BeaconMeshCipherTest, WordFunctionGivesThePublishedAllZeroAnswer) {
  // Two zero words under the zero key: the all-zero case of the published XXTEA test vectors.
  uint32_t words[2] = {0, 0};
  const uint32_t key[4] = {0, 0, 0, 0};
  // The count here is in 32-bit words, not bytes as in vanyx_xxtea_u8: 2 encrypts eight bytes and
  // -2 decrypts them.
  vanyx_xxtea(words, 2, key);
  EXPECT_EQ(words[0], 0x053704abu);
  EXPECT_EQ(words[1], 0x575d8c80u);
  vanyx_xxtea(words, -2, key);
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 0u);
  // One word is below the cipher's minimum: untouched in both directions.
  uint32_t one[1] = {0x12345678};
  for (int32_t n : {1, 0, -1}) {
    vanyx_xxtea(one, n, key);
    EXPECT_EQ(one[0], 0x12345678u);
  }
}

TEST(BeaconMeshCipherTest, RefusedLengthsLeaveTheBufferUntouched) {
  const auto key = key16(beaconVector("xxtea_key_k1"));
  struct Case {
    // In bytes, with the sign as direction. 6 and 402 are not whole words; 404 is, but lies above
    // the longest accepted length. A refusal answers 0.
    int32_t length;
    uint32_t answer;
  };
  // 4 bytes are one word: taken (answered 4) but left as they are.
  for (const Case c : {Case{6, 0}, Case{402, 0}, Case{-404, 0}, Case{0, 0}, Case{404, 0}, Case{4, 4}, Case{-4, 4}}) {
    SCOPED_TRACE(c.length);
    // As long as the longest length tried, so that even a call which wrongly went ahead would stay
    // inside the array.
    std::array<uint8_t, 404> data{};
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    const auto before = data;
    EXPECT_EQ(vanyx_xxtea_u8(data.data(), c.length, key.data()), c.answer);
    EXPECT_EQ(data, before);
  }
}

TEST(BeaconMeshChecksumTest, CrcsMatchTheCatalogue) {
  const Bytes& digits = beaconVector("check_digits");
  EXPECT_EQ(crc8(digits), beaconVector("crc8_check")[0]);
  EXPECT_EQ(crc8(digits.data(), 0), 0);
  for (const char* name : {"crc8_empty", "crc8_one", "crc8_frame", "crc8_digits"}) {
    SCOPED_TRACE(name);
    const Bytes& withCrc = beaconVector(name);
    // Each of these vectors is the data followed by its CRC in the last byte, so the data is
    // everything but that byte. It may come out empty.
    const Bytes data(withCrc.begin(), withCrc.end() - 1);
    EXPECT_EQ(crc8(data), withCrc.back());
    // Empty data still has a CRC, but generateDataWithCRC8 answers nullopt for it, as checked
    // after the loop.
    if (!data.empty()) {
      EXPECT_EQ(generateDataWithCRC8(data), withCrc);
    }
  }
  EXPECT_EQ(generateDataWithCRC8(Bytes()), std::nullopt);
  EXPECT_EQ(calculateCRC16(digits), beaconVector("crc16_digits"));  // 37 4B: low byte first
  Bytes appended = digits;
  // The CRC value is 0x4B37. calculateCRC16 answers it as 37 4B while generateDataWithCRC16
  // appends 4B 37, so the one result cannot stand in for the other's tail.
  appended.push_back(0x4B);
  appended.push_back(0x37);
  EXPECT_EQ(generateDataWithCRC16(digits), appended);  // high byte first
}

TEST(BeaconMeshChecksumTest, FrameValidityLooksAtTheFirstTwentySixBytesOnly) {
  const Bytes& frame = beaconVector("crc8_frame");  // 25 bytes and their CRC
  EXPECT_TRUE(crc8BeaconMeshValid(frame));
  EXPECT_FALSE(crc8BeaconMeshValid(std::span<const uint8_t>(frame).first(25)));
  Bytes longer = frame;
  longer.push_back(0x55);
  EXPECT_TRUE(crc8BeaconMeshValid(longer));
  // Flips the lowest bit of one byte at a time. Indexes 0 to 24 damage the data and index 25 the
  // CRC itself; a CRC notices every single-bit change, so each copy must fail.
  for (size_t i = 0; i < frame.size(); ++i) {
    Bytes changed = frame;
    changed[i] ^= 0x01;
    EXPECT_FALSE(crc8BeaconMeshValid(changed)) << i;
  }
}

TEST(BeaconMeshBytesTest, HexOrderAndRanges) {
  EXPECT_EQ(hexStringFromData(Bytes{0x0A, 0xFF}), "0aff");
  EXPECT_EQ(hexadecimalString(Bytes()), "");
  // Reverses the order of the bytes, not of the digits: the pairs 0a, 0b, 0c come out as 0c, 0b,
  // 0a.
  EXPECT_EQ(dataTransfromBigOrSmall("0a0b0c"), "0c0b0a");
  EXPECT_EQ(dataTransfromBigOrSmall(""), "");
  Bytes frame(26);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
  // 20 + 6 ends exactly at the 26th byte and is allowed. 20 + 7 would pass the end and gives
  // nullopt, not a shortened piece.
  EXPECT_EQ(vanyxsdk_subdataWithRange(frame, 20, 6), Bytes(frame.begin() + 20, frame.end()));
  EXPECT_EQ(vanyxsdk_subdataWithRange(frame, 20, 7), std::nullopt);

  // Of ten bytes the first and last are left out, and the eight between become one two-digit
  // string each. Nine bytes are refused outright.
  EXPECT_EQ(groupAddressListFromParams(Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
            (std::vector<std::string>{"01", "02", "03", "04", "05", "06", "07", "08"}));
  EXPECT_EQ(groupAddressListFromParams(Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8}), std::nullopt);
  EXPECT_EQ(groupAddressListFromParams(std::nullopt), std::nullopt);
}

TEST(BeaconMeshBytesTest, CompanyAdvertIsTwentyNineBytesBeginning07D0) {
  auto advert = [](size_t size, uint8_t first, uint8_t second) {
    Bytes data(size, 0x11);
    data[0] = first;
    data[1] = second;
    return data;
  };
  // The length must be exactly 29, so one byte less or more fails even with the right start, and
  // so do the two leading bytes when swapped.
  EXPECT_TRUE(isVanyxCompanyAdvertisementData(advert(29, 0x07, 0xD0)));
  EXPECT_FALSE(isVanyxCompanyAdvertisementData(advert(28, 0x07, 0xD0)));
  EXPECT_FALSE(isVanyxCompanyAdvertisementData(advert(30, 0x07, 0xD0)));
  EXPECT_FALSE(isVanyxCompanyAdvertisementData(advert(29, 0xD0, 0x07)));
  EXPECT_FALSE(isVanyxCompanyAdvertisementData(std::optional<Bytes>()));
}

TEST(BeaconMeshBytesTest, FramesTravelInSixteenBitUuidsInFrameOrder) {
  Bytes frame(26, 0);
  frame[0] = 0x93;
  frame[1] = 0x12;
  frame[2] = 0x34;
  frame[3] = 0x56;
  auto uuids = vanyxFrameServiceUuids(frame);
  ASSERT_TRUE(uuids);
  ASSERT_EQ(uuids->size(), kVanyxBeaconFrameUuidCount);
  // Each UUID takes two frame bytes, the first as its low byte: 93 12 reads as 1293. The 26 bytes
  // thus fill 13 UUIDs, and advStrWithServices swaps each pair back.
  EXPECT_EQ((*uuids)[0].uuidString(), "1293");
  EXPECT_EQ((*uuids)[1].uuidString(), "5634");
  EXPECT_EQ(advStrWithServices(*uuids).substr(0, 8), "93123456");
  EXPECT_EQ(vanyxFrameFromServiceUuids(*uuids), frame);
  // A first UUID 1234 carries the bytes 34 12.
  EXPECT_EQ(vanyxFrameFromServiceUuids({*BleUuid::fromString("1234")}), (Bytes{0x34, 0x12}));
  // A 128-bit UUID carries no frame bytes.
  auto mixed = *uuids;
  // The ending 34FC differs from the Bluetooth base UUID's 34FB, so this one cannot be shortened
  // to 16 bits. A single such entry spoils the whole list; it is not skipped.
  mixed[5] = *BleUuid::fromString("0000FD50-0000-1000-8000-00805F9B34FC");
  EXPECT_EQ(vanyxFrameFromServiceUuids(mixed), std::nullopt);
  EXPECT_EQ(advStrWithServices(mixed), "");
  EXPECT_EQ(vanyxFrameServiceUuids(Bytes(25)), std::nullopt);
}

}  // namespace
}  // namespace vanyx
