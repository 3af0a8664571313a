// Version 1 frames: commands built and encrypted as the device reads them, answers parsed, decrypted and
// checked, against the script's independent vectors.
#include <gtest/gtest.h>

#include "beacon/beacon_vectors.h"
#include "beacon/command/b_adversting_frame.h"
#include "beacon/command/b_command.h"
#include "foundation/crypto/xxtea.h"

namespace vanyx {
namespace {

using beacontest::beaconText;
using beacontest::beaconVector;
using beacontest::kV1Key;

// The name is also the start of the vector names: v1cmd_a is compared with v1cmd_a_plain,
// v1cmd_a_cipher, v1cmd_a_uuid and v1cmd_a_name, so a new case needs all four vectors.
struct CommandCase {
  const char* name;
  uint8_t cmd;
  const char* mac;
  uint32_t sn;
  const char* params;
  std::string key;
  uint8_t tp;
};

const std::vector<CommandCase>& commandCases() {
  static const std::vector<CommandCase> cases = {
      {"v1cmd_a", 0x45, "a1b2c3d4e5f6", 0x12345678, "010203040506070809", kV1Key, 0x00},
      {"v1cmd_b", 0x06, "0a1b2c3d4e5f", 7, "010101010201010000", kV1Key, 0x80},
      // The key as the 32 hex digits of its ASCII bytes, and the MAC with separators: the same command.
      {"v1cmd_hexkey", 0x06, "0a:1b:2c:3d:4e:5f", 7, "010101010201010000", "30313233343536373839616263646566", 0x80},
  };
  return cases;
}

TEST(BeaconV1CommandTest, BuildsTheReferencePlaintextCiphertextUuidAndName) {
  for (const auto& c : commandCases()) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    // The plaintext is checked on its own first, so a wrong field layout shows up here and is not
    // mistaken for an encryption error further down.
    EXPECT_EQ(VanyxBCommand::plaintext(c.cmd, c.mac, c.sn, vanyxsdk_dataFromHexString(c.params), c.tp),
              beaconVector(name + "_plain"));
    VanyxBCommand command;
    command.commandType = c.cmd;
    command.macId = c.mac;
    command.sn = c.sn;
    command.params = vanyxsdk_dataFromHexString(c.params);
    command.localKey = c.key;
    command.tp = c.tp;
    EXPECT_TRUE(command.isValidCommand());
    auto advert = command.assembledAdverstingDict();
    ASSERT_TRUE(advert);
    ASSERT_EQ(advert->serviceUuids.size(), 1u);
    EXPECT_EQ(advert->serviceUuids[0].uuidString(), beaconText(name + "_uuid"));
    EXPECT_EQ(advert->localName, beaconText(name + "_name"));
    // On air the UUID goes least significant byte first: the ciphertext in order.
    Bytes onAir = advert->serviceUuids[0].data();
    std::reverse(onAir.begin(), onAir.end());
    EXPECT_EQ(onAir, beaconVector(name + "_cipher"));
  }
  // The command byte keeps its low six bits; of the serial the top byte is not sent.
  const Bytes& plain = beaconVector("v1cmd_a_plain");
  // 0x45 & 0x3F = 0x05. The serial 0x12345678 loses its 0x12, and the other three bytes stand at
  // offsets 2 to 4, highest first.
  EXPECT_EQ(plain[0], 0x05);
  EXPECT_EQ(Bytes(plain.begin() + 2, plain.begin() + 5), (Bytes{0x34, 0x56, 0x78}));
}

// Input is refused in two stages. isValidCommand looks at the MAC, the number of parameter bytes
// and whether there is a key at all; a key of the wrong length passes it and is refused only when
// the advert is built. Callers therefore have to check the built advert even after a positive
// isValidCommand.
TEST(BeaconV1CommandTest, RefusesMissingOrMalformedInputBeforeBuilding) {
  const Bytes nine = vanyxsdk_dataFromHexString("010203040506070809");
  struct Case {
    const char* what;
    std::string mac;
    std::optional<Bytes> params;
    std::string key;
    bool valid;  // isValidCommand
  };
  // A key is taken as 16 characters or as 32 hex digits. The last three rows fall just beside
  // these: 15 and 17 characters, and 30 digits, which would be only 15 bytes.
  const Case cases[] = {
      {"8 parameter bytes", "a1b2c3d4e5f6", Bytes(8, 1), kV1Key, false},
      {"10 parameter bytes", "a1b2c3d4e5f6", Bytes(10, 1), kV1Key, false},
      {"no parameters", "a1b2c3d4e5f6", std::nullopt, kV1Key, false},
      {"empty MAC", "", nine, kV1Key, false},
      {"empty key", "a1b2c3d4e5f6", nine, "", false},
      {"15-character key", "a1b2c3d4e5f6", nine, "0123456789abcde", true},
      {"17-character key", "a1b2c3d4e5f6", nine, "0123456789abcdef0", true},
      {"30 hex digits", "a1b2c3d4e5f6", nine, "303132333435363738396162636465", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(VanyxBCommand::assembleAdvertisingDict(6, c.mac, 3, c.params, c.key, 0), std::nullopt);
    VanyxBCommand command;
    command.macId = c.mac;
    // The command's parameters cannot be absent, so the row without any is tried as an empty list,
    // which fails the nine-byte rule in the same way.
    command.params = c.params.value_or(Bytes());
    command.localKey = c.key;
    EXPECT_EQ(command.isValidCommand(), c.valid);
    EXPECT_EQ(command.assembledAdverstingDict(), std::nullopt);
  }
}

TEST(BeaconV1FrameTest, ParsesAndDecryptsTheReferenceAnswers) {
  auto frame = VanyxBAdverstingFrame::frameWithAdverstingData(beaconVector("v1resp_dp"));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->companyId, "07d0");
  EXPECT_EQ(frame->cmd, 6);
  EXPECT_EQ(frame->ver, 0);
  EXPECT_EQ(frame->mac, "a1b2c3d4e5f6");
  EXPECT_EQ(frame->sn, 9u);
  VanyxError error;
  ASSERT_TRUE(frame->decryptDataWithKey(kV1Key, &error));
  EXPECT_EQ(frame->decryptedSN, 9u);
  // The parameters read as DP 5, type 2, length 4, value 0x00000100 = 256, followed by three zero
  // bytes.
  EXPECT_EQ(frame->params, vanyxsdk_dataFromHexString("05020400000100000000"));
  // tp 0xFF: sub-packet 0x80, hop 0x28 (not 0x60), the rest 0x1F.
  EXPECT_EQ(frame->tp, 0xFF);
  EXPECT_EQ(frame->subp, 0x80);
  EXPECT_EQ(frame->hop, 0x28);
  EXPECT_EQ(frame->rev, 0x1F);
  // Asked after the frame has been decrypted with the key, so the text must not show it even then.
  EXPECT_EQ(frame->description().find(kV1Key), std::string::npos);

  auto shared = VanyxBAdverstingFrame::frameWithAdverstingData(beaconVector("v1resp_shared"));
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->ver, 0xC0);
  EXPECT_EQ(shared->cmd, 5);
  EXPECT_TRUE(shared->decryptDataWithKey(kV1Key));
}

TEST(BeaconV1FrameTest, DecryptionErrorsAndSizes) {
  auto bad = VanyxBAdverstingFrame::frameWithAdverstingData(beaconVector("v1resp_badcrc"));
  ASSERT_TRUE(bad);
  VanyxError error;
  EXPECT_FALSE(bad->decryptDataWithKey(kV1Key, &error));
  EXPECT_EQ(error.domain, "VanyxBAdvFrameDecryptDomain");
  EXPECT_EQ(error.code, 4);
  EXPECT_EQ(error.message, "failed to check crc8, frame data is invalid");
  // A failed CRC still leaves the decrypted parameters in the frame, while tp and hop keep their
  // zeros. Callers must go by the return value and not by whether params is filled.
  EXPECT_EQ(bad->params, vanyxsdk_dataFromHexString("05020400000100000000"));
  EXPECT_EQ(bad->tp, 0);
  EXPECT_EQ(bad->hop, 0);

  // Keys of 0, 5 and 17 characters get code 1 and not the CRC's code 4: the length is judged
  // before any decryption is tried.
  for (const char* key : {"", "short", "0123456789abcdef0"}) {
    VanyxError keyError;
    EXPECT_FALSE(bad->decryptDataWithKey(key, &keyError));
    EXPECT_EQ(keyError.code, 1) << key;
    EXPECT_EQ(keyError.message, "invalid sessionkey");
  }
  EXPECT_FALSE(bad->decryptDataWithKey("", nullptr));  // no error slot

  Bytes data = beaconVector("v1resp_dp");
  // The parser needs the full length but allows more: one byte less gives no frame, while the same
  // data with one byte added is still parsed and decrypted.
  EXPECT_EQ(VanyxBAdverstingFrame::frameWithAdverstingData(Bytes(data.begin(), data.end() - 1)), nullptr);
  EXPECT_EQ(VanyxBAdverstingFrame::frameWithAdverstingData(std::nullopt), nullptr);
  data.push_back(0xEE);
  auto longer = VanyxBAdverstingFrame::frameWithAdverstingData(data);
  ASSERT_TRUE(longer);
  EXPECT_EQ(longer->frameData.size(), 30u);
  EXPECT_TRUE(longer->decryptDataWithKey(kV1Key));

  BleAdvertisementData advert;
  advert.manufacturerData = beaconVector("v1resp_dp");
  EXPECT_TRUE(VanyxBAdverstingFrame::isVanyxCompanyAdvertisementData(advert));
  advert.manufacturerData = data;
  // Stricter than the parser: the advert with the added byte is not taken for one of ours here,
  // although frameWithAdverstingData accepts it.
  EXPECT_FALSE(VanyxBAdverstingFrame::isVanyxCompanyAdvertisementData(advert));
  EXPECT_FALSE(VanyxBAdverstingFrame::isVanyxCompanyAdvertisementData(BleAdvertisementData{}));

  EXPECT_EQ(VanyxBAdverstingFrame::formattedMacIdFromMacData(vanyxsdk_dataFromHexString("0a1b2c3d4e5f")),
            "0a:1b:2c:3d:4e:5f");
  EXPECT_EQ(VanyxBAdverstingFrame::formattedMacIdFromMacData(Bytes(5)), std::nullopt);
}

TEST(BeaconV1FrameTest, AClearSerialOtherThanTheSealedOneIsRefused) {
  // The reference DP report carries serial 9 in clear and sealed; the clear bytes are outside the CRC.
  struct Case {
    size_t byte;
    uint8_t flip;
  };
  // Bytes 9 to 12 hold the clear serial, highest byte first, here 00 00 00 09. Flipping byte 12 by
  // 0x01 gives 8 and by 0x09 gives 0; byte 10 by 0x80 gives 0x00800009. The last row changes the
  // top byte, so all four bytes have to agree with the sealed serial.
  const Case cases[] = {{12, 0x01}, {12, 0x09}, {11, 0x01}, {10, 0x80}, {9, 0xFF}};
  for (const auto& c : cases) {
    Bytes data = beaconVector("v1resp_dp");
    data[c.byte] ^= c.flip;
    auto frame = VanyxBAdverstingFrame::frameWithAdverstingData(data);
    ASSERT_TRUE(frame);
    VanyxError error;
    EXPECT_FALSE(frame->decryptDataWithKey(kV1Key, &error)) << c.byte << " " << int(c.flip);
    // The CRC still matches, since only clear bytes were changed, so the error must be the one for
    // the serial.
    EXPECT_EQ(error.code, VanyxBAdvFrameDecryptErrorSerial);
    EXPECT_EQ(error.message, "the clear serial differs from the encrypted one");
    EXPECT_EQ(frame->decryptedSN, 9u) << "the sealed serial is still read";
  }
}

TEST(BeaconV1FrameTest, AnyChangedEncryptedByteFailsTheCheck) {
  const Bytes& data = beaconVector("v1resp_dp");
  // Starts right after the clear serial. A changed byte garbles the decrypted block, sealed serial
  // included, yet code 4 is expected each time: the CRC is judged before the serials are compared.
  // A CRC of 8 bits matches by chance about once in 256, so this result belongs to these fixed
  // bytes, and another vector could behave differently at some position.
  for (size_t i = 13; i < data.size(); ++i) {
    Bytes changed = data;
    changed[i] ^= 0x40;
    auto frame = VanyxBAdverstingFrame::frameWithAdverstingData(changed);
    ASSERT_TRUE(frame);
    VanyxError error;
    EXPECT_FALSE(frame->decryptDataWithKey(kV1Key, &error)) << i;
    EXPECT_EQ(error.code, 4) << i;
  }
  // Another key reads another block: the CRC fails.
  auto frame = VanyxBAdverstingFrame::frameWithAdverstingData(data);
  EXPECT_FALSE(frame->decryptDataWithKey("fedcba9876543210"));
}

TEST(BeaconV1FrameTest, ActivationPackets) {
  struct Case {
    const char* vector;
    bool activation;
  };
  // No key is used here: the frames are judged as parsed, before any decryption. The DP report
  // shows that an ordinary answer is not taken for activation data.
  for (const Case c : {Case{"v1resp_act0", true}, Case{"v1resp_act1", true}, Case{"v1resp_act2", true},
                       Case{"v1resp_dp", false}}) {
    auto frame = VanyxBAdverstingFrame::frameWithAdverstingData(beaconVector(c.vector));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->isValidActivationData(), c.activation) << c.vector;
  }
  Bytes third = beaconVector("v1resp_act2");
  // Byte 12 is the lowest byte of the clear serial. Setting it to 3 turns a valid activation
  // packet into one that is refused, so the serial limits what counts as activation data.
  third[12] = 3;  // clear serial 3
  EXPECT_FALSE(VanyxBAdverstingFrame::frameWithAdverstingData(third)->isValidActivationData());
  Bytes command2 = beaconVector("v1resp_act0");
  // Byte 2 holds the command. The frame still parses with the changed value, but it no longer
  // counts as activation data.
  command2[2] = 2;
  EXPECT_FALSE(VanyxBAdverstingFrame::frameWithAdverstingData(command2)->isValidActivationData());
}

}  // namespace
}  // namespace vanyx
