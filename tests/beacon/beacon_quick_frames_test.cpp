// Quick-beacon (version 2) frames in both directions, against the script's independent vectors: commands
// of each header, their thirteen UUIDs, round trips through the device-frame parser and decryption,
// pairing adverts, answer matching, and refusals.
#include <gtest/gtest.h>

#include <functional>

#include "beacon/beacon_vectors.h"
#include "beacon/command/b_adv_quick_command.h"
#include "beacon/command/b_adversting_frame.h"
#include "beacon/command/b_adversting_quick_frame.h"
#include "mesh/sig/mesh_beacon_crc8.h"

namespace vanyx {
namespace {

using beacontest::beaconText;
using beacontest::beaconVector;
using beacontest::kBeaconKey;
using beacontest::kQuickKey;

struct QuickCase {
  const char* name;
  bool activation;
  const char* headerCmd;
  const char* src;
  const char* dst;
  uint16_t sn;
  uint8_t subCmd;
  const char* plain;
};

const QuickCase kQuickCases[] = {
    {"quick_93", true, "0010", "8000", "0000", 258, 0x00, "0a0b0c"},
    {"quick_0b", false, "0001", "8001", "1234", 0x0102, 0x02, "011101022400000000fa"},
    {"quick_full", false, "0010", "8001", "c001", 65535, 0x01, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"},
};

VanyxBAdvQuickCommand quickCommand(const QuickCase& c, std::string key = kQuickKey, std::string beaconKey = kBeaconKey) {
  VanyxBAdvQuickCommand command(c.activation, c.headerCmd, c.subCmd, c.src, c.dst);
  command.sn = c.sn;
  command.beaconKey = std::move(beaconKey);
  command.fillWithEncryptPlainPayload(vanyxsdk_dataFromHexString(c.plain), std::move(key));
  return command;
}

std::vector<BleUuid> uuidsOf(const std::string& text) {
  std::vector<BleUuid> uuids;
  for (size_t i = 0; i + 4 <= text.size(); i += 4) uuids.push_back(*BleUuid::fromString(text.substr(i, 4)));
  return uuids;
}

TEST(BeaconQuickCommandTest, HeadersSerialsAndFramesMatchTheReference) {
  VanyxBAdvQuickCommand pairing(true, "0010", 0, "8000", "0000");
  EXPECT_EQ(pairing.buildHeader(), 0x93);
  VanyxBAdvQuickCommand addressed(false, "0001", 0, "8001", "1234");
  EXPECT_EQ(addressed.buildHeader(), 0x0B);
  for (const auto& c : kQuickCases) {
    SCOPED_TRACE(c.name);
    auto command = quickCommand(c);
    EXPECT_TRUE(command.isValidCommand());
    const auto& frame = command.quickBeaconAdvData();
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, beaconVector(c.name));
    auto advert = command.assembledAdverstingDict();
    ASSERT_TRUE(advert);
    std::string texts;
    for (const auto& uuid : advert->serviceUuids) texts += uuid.uuidString();
    EXPECT_EQ(texts, beaconText(std::string(c.name) + "_uuids"));
  }
  // A serial of 258 goes out as 01 02; the 3-byte plaintext is zero-filled and its CRC is the check byte.
  const Bytes& frame = beaconVector("quick_93");
  EXPECT_EQ(Bytes(frame.begin() + 5, frame.begin() + 7), (Bytes{0x01, 0x02}));
  EXPECT_EQ(frame[8], crc8(beaconVector("quick_93_plain")));
  // The frame CRC leaves out the ttl bits: the same frame with header 0x08 has the same CRC.
  const Bytes& addressedFrame = beaconVector("quick_0b");
  Bytes covered(addressedFrame.begin() + 1, addressedFrame.end() - 1);
  EXPECT_EQ(VanyxBAdvQuickCommand::buildCrcWithHeader(0x0B, covered), VanyxBAdvQuickCommand::buildCrcWithHeader(0x08, covered));
}

TEST(BeaconQuickCommandTest, RawModeFramesTheBodyAsGiven) {
  VanyxBAdvQuickCommand command(true, "0010", 0, "", "");
  command.fillWithPayload(beaconVector("quick_raw_body"));
  ASSERT_TRUE(command.advData);
  EXPECT_EQ(*command.advData, beaconVector("quick_raw"));
  EXPECT_TRUE(command.assembledAdverstingDict());
  VanyxBAdvQuickCommand shortBody(true, "0010", 0, "", "");
  shortBody.fillWithPayload(Bytes(23, 1));
  EXPECT_EQ(shortBody.assembledAdverstingDict(), std::nullopt);
}

TEST(BeaconQuickCommandTest, RefusesWhatTheCipherCannotTake) {
  struct Case {
    const char* what;
    std::string plain;
    std::string key;
    std::string beaconKey;
  };
  const Case cases[] = {
      {"17-byte plaintext", std::string(34, 'a'), kQuickKey, kBeaconKey},
      {"short key", "01", "0011223344556677", "short"},
      {"30-digit key", "01", std::string(kQuickKey).substr(0, 30), kBeaconKey},
      {"short beacon key", "01", kQuickKey, std::string(kBeaconKey).substr(0, 30)},
      {"no beacon key", "01", kQuickKey, ""},
      {"no key", "01", "", kBeaconKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VanyxBAdvQuickCommand command(false, "0001", 2, "8001", "1234");
    command.beaconKey = c.beaconKey;
    command.fillWithEncryptPlainPayload(vanyxsdk_dataFromHexString(c.plain), c.key);
    EXPECT_EQ(command.quickBeaconAdvData(), std::nullopt);
    EXPECT_EQ(command.assembledAdverstingDict(), std::nullopt);
  }
}

TEST(BeaconQuickFrameTest, CommandsRoundTripThroughTheDeviceFrameParser) {
  for (const auto& c : kQuickCases) {
    SCOPED_TRACE(c.name);
    auto command = quickCommand(c);
    auto advert = command.assembledAdverstingDict();
    ASSERT_TRUE(advert);
    ASSERT_TRUE(VanyxBAdverstingQuickFrame::validateQuickBeaconformatData(*advert));
    auto frame = VanyxBAdverstingQuickFrame::frameWithAdverstingData(advert->serviceUuids);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->frameData, beaconVector(c.name));
    EXPECT_EQ(frame->baseFrame.head, beaconVector(c.name)[0]);
    EXPECT_EQ(frame->src_addr, c.src);
    EXPECT_EQ(frame->dst_addr, c.dst);
    EXPECT_EQ(frame->sn, c.sn);
    EXPECT_EQ(frame->sub_cmd, c.subCmd);
    VanyxError error;
    ASSERT_TRUE(frame->decryptDataWithKey(kQuickKey, kBeaconKey, &error, frame->check));
    EXPECT_EQ(frame->decryptedPayload, beaconVector(std::string(c.name) + "_plain"));
    // A second decryption reads the received bytes again and gives the same answer.
    ASSERT_TRUE(frame->decryptDataWithKey(kQuickKey, kBeaconKey, &error, frame->check));
    EXPECT_EQ(frame->decryptedPayload, beaconVector(std::string(c.name) + "_plain"));
    EXPECT_EQ(frame->encryptionPayload, Bytes(beaconVector(c.name).begin() + 9, beaconVector(c.name).begin() + 25));
  }
}

TEST(BeaconQuickFrameTest, AnyChangedByteGivesNoFrameOrNoPlaintext) {
  const Bytes& original = beaconVector("quick_0b");
  for (size_t i = 0; i < original.size(); ++i) {
    Bytes changed = original;
    changed[i] ^= (i == 0) ? 0x04 : 0x21;  // byte 0: the reserved bit, which the CRC covers
    auto frame = VanyxBAdverstingQuickFrame::frameWithData(changed);
    if (!frame) continue;
    VanyxError error;
    EXPECT_FALSE(frame->decryptDataWithKey(kQuickKey, kBeaconKey, &error, frame->check)) << i;
    EXPECT_FALSE(frame->decryptedPayload) << i;
  }
  // Another key or beacon key: no plaintext either.
  auto frame = VanyxBAdverstingQuickFrame::frameWithData(original);
  EXPECT_FALSE(frame->decryptDataWithKey(kBeaconKey, kBeaconKey, nullptr, frame->check));
  EXPECT_FALSE(frame->decryptDataWithKey(kQuickKey, kQuickKey, nullptr, frame->check));
  EXPECT_FALSE(frame->decryptedPayload);
  // Keys that are no 16 bytes: "invalid sessionkey", code 1.
  for (const std::pair<std::string, std::string>& keys : {std::pair<std::string, std::string>{"", kBeaconKey},
                                                          {kQuickKey, ""}, {kQuickKey, "0011"}}) {
    VanyxError error;
    EXPECT_FALSE(frame->decryptDataWithKey(keys.first, keys.second, &error, frame->check));
    EXPECT_EQ(error.domain, "VanyxBAdvFrameDecryptDomain");
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.message, "invalid sessionkey");
  }
}

TEST(BeaconQuickFrameTest, PairingAdvertsAndUuidCounts) {
  auto pairing = VanyxBAdverstingQuickFrame::frameWithData(beaconVector("pair_ok"));
  ASSERT_TRUE(pairing);
  EXPECT_TRUE(pairing->isPairingAdvert());
  EXPECT_EQ(pairing->srand, "01020304");
  EXPECT_EQ(pairing->mac, "a1b2c3d4e5f6");
  EXPECT_EQ(pairing->pid, "pid12345");
  EXPECT_EQ(pairing->sVersion, "2.1");
  EXPECT_EQ(pairing->flag, "00");
  EXPECT_EQ(pairing->encryptSrand, "0a0b0c0d");
  EXPECT_TRUE(pairing->src_addr.empty());
  VanyxError error;
  EXPECT_FALSE(pairing->decryptDataWithKey(kQuickKey, kBeaconKey, &error, pairing->check));
  EXPECT_EQ(VanyxBAdverstingQuickFrame::frameWithData(beaconVector("pair_flag1")), nullptr);
  EXPECT_EQ(VanyxBAdverstingQuickFrame::initWithServices(hexStringFromData(beaconVector("pair_ok")))->mac,
            "a1b2c3d4e5f6");
  EXPECT_EQ(VanyxBAdverstingQuickFrame::initWithServices("zz" + std::string(50, '0')), nullptr);

  auto uuids = *vanyxFrameServiceUuids(beaconVector("quick_0b"));
  BleAdvertisementData advert;
  advert.serviceUuids = uuids;
  EXPECT_TRUE(VanyxBAdverstingQuickFrame::validateQuickBeaconformatData(advert));
  advert.serviceUuids.pop_back();
  EXPECT_FALSE(VanyxBAdverstingQuickFrame::validateQuickBeaconformatData(advert));
  EXPECT_EQ(VanyxBAdverstingQuickFrame::frameWithAdverstingData(advert.serviceUuids), nullptr);
  advert.serviceUuids = uuids;
  advert.serviceUuids.push_back(uuids[0]);
  EXPECT_FALSE(VanyxBAdverstingQuickFrame::validateQuickBeaconformatData(advert));
  EXPECT_EQ(VanyxBAdverstingQuickFrame::frameWithAdverstingData(advert.serviceUuids), nullptr);
  EXPECT_EQ(VanyxBAdverstingQuickFrame::advStrWithServices(uuidsOf(beaconText("quick_0b_uuids"))),
            hexStringFromData(beaconVector("quick_0b")));
}

TEST(BeaconQuickFrameTest, APairingAdvertsCrcCoversTheWholeFrameWithoutTheTtlBits) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    bool quickBeacon;
  };
  auto reseal = [](Bytes& frame) {
    Bytes covered(frame.begin(), frame.end() - 1);
    covered[0] &= 0xFC;
    frame.back() = crc8(covered);
  };
  const Case cases[] = {
      {"the reference advert", [](Bytes&) {}, true},
      {"ttl bits set: they are not covered", [](Bytes& f) { f[0] |= 0x03; }, true},
      {"a wrong CRC", [](Bytes& f) { f[25] ^= 0x01; }, false},
      {"a changed MAC byte", [](Bytes& f) { f[7] ^= 0x01; }, false},
      {"a changed product id byte", [](Bytes& f) { f[12] ^= 0x20; }, false},
      {"a changed encrypted random byte", [](Bytes& f) { f[24] ^= 0x80; }, false},
      {"a changed encrypted random byte, CRC made again", [reseal](Bytes& f) { f[24] ^= 0x80; reseal(f); }, true},
  };
  for (const auto& c : cases) {
    Bytes data = beaconVector("pair_ok");
    c.change(data);
    auto frame = VanyxBAdverstingQuickFrame::frameWithData(data);
    ASSERT_TRUE(frame) << c.what;
    ASSERT_TRUE(frame->isPairingAdvert()) << c.what;
    EXPECT_EQ(frame->isQuickBeacon(), c.quickBeacon) << c.what;
  }
}

TEST(BeaconQuickFrameTest, PairingResponsePayloadDecryptsWithTheBeaconKey) {
  EXPECT_EQ(VanyxBAdverstingQuickFrame::decryptDataWithKey(kBeaconKey, beaconVector("pair_resp_payload")),
            beaconVector("pair_resp_plain"));
  EXPECT_EQ(VanyxBAdverstingQuickFrame::decryptDataWithKey("", beaconVector("pair_resp_payload")), std::nullopt);
  EXPECT_EQ(VanyxBAdverstingQuickFrame::decryptDataWithKey(kBeaconKey, Bytes(15)), std::nullopt);
}

TEST(BeaconQuickCommandTest, AnswersMatchTheirCommand) {
  auto make = [](bool activation, const char* header, uint8_t sub, uint8_t manage, const char* dst) {
    VanyxBAdvQuickCommand command(activation, header, sub, "8001", dst);
    command.sub_cmd_manage = manage;
    return command;
  };
  struct Case {
    const char* what;
    VanyxBAdvQuickCommand command;
    bool activation;
    const char* header;
    uint8_t sub;
    uint8_t manage;
    const char* dst;
    bool match;
  };
  const Case cases[] = {
      {"management code found", make(false, "0001", 1, 0xA2, "1234"), false, "0001", 1, 0xA2, "9999", true},
      {"other management code", make(false, "0001", 1, 0xA1, "1234"), false, "0001", 1, 0xA2, "1234", false},
      {"other sub-command", make(false, "0001", 2, 0xA2, "1234"), false, "0001", 1, 0xA2, "1234", false},
      {"sub-command 2 ignores the code", make(false, "0001", 2, 0x00, "1234"), false, "0001", 2, 0x55, "", true},
      {"other header command", make(false, "0010", 2, 0, "1234"), false, "0001", 2, 0, "1234", false},
      {"activation flag differs", make(true, "0010", 0, 0, "1234"), false, "0010", 0, 0, "1234", false},
      {"activation, same destination", make(true, "0010", 0, 0, "1234"), true, "0010", 7, 0, "1234", true},
      {"activation, other destination", make(true, "0010", 0, 0, "1234"), true, "0010", 0, 0, "4321", false},
      {"activation, no destination given", make(true, "0010", 0, 0, "1234"), true, "0010", 0, 0, "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.command.equalWithActivation(c.activation, c.header, c.sub, c.manage, c.dst), c.match) << c.what;
  }
  EXPECT_TRUE(make(false, "0001", 2, 0, "1").equalWithActivation(false, "0001", 2, "x"));
  EXPECT_EQ(VanyxBAdvQuickCommand::xor_EncodeData(Bytes{0x0F, 0xF0, 0x55}, Bytes{0xFF, 0xFF}), (Bytes{0xF0, 0x0F, 0x55}));
}

}  // namespace
}  // namespace vanyx
