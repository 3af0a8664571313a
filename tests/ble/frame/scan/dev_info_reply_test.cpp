#include <gtest/gtest.h>

#include <string>

#include "ble/frame/scan/dev_info_interpreter.h"
#include "foundation/hex.h"

namespace vanyx {
namespace {

std::string replyHexOf(const Bytes& bytes) { return vanyxsdk_hexString(bytes); }

// A Security reply laid out by hand: `size` bytes, protocol `major.minor`, with the fields the tests read.
Bytes securityReply(uint8_t major, uint8_t minor, size_t size = 95) {
  Bytes reply(size, 0);
  auto put = [&](size_t at, Bytes bytes) {
    for (size_t i = 0; i < bytes.size() && at + i < reply.size(); ++i) reply[at + i] = bytes[i];
  };
  put(0, {0x01, 0x02});  // sv 1.2
  put(2, {major, minor});
  put(4, {0xFF});        // every flag of byte 4
  put(5, {0x10});        // bond: "10" reads 10
  put(6, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6});
  put(12, {0x02, 0x00});  // dv 2.0
  for (size_t i = 0; i < 32; ++i) put(14 + i, {static_cast<uint8_t>(0xB0 + (i % 16))});
  put(46, {0x03, 0x01, 0x00});  // sv2
  put(49, {0x04, 0x00, 0x01});  // dv2
  put(52, {0xAB, 0xCD});        // ability
  put(54, {0x0F});              // second flags
  put(55, {'a', 'b', 'c'});     // devId, rest zero
  put(77, {0x01, 0x00, 0x05});  // mcuSv 1.0.5
  put(80, {0x02, 0x00, 0x00});  // mcuDv
  put(85, {0x02, 0x83, 0x80});  // capability bits 7, 8, 9, 15, 17
  put(89, {0xDC, 0x23, 0x4D, 0x0A, 0xBC, 0x01});
  return reply;
}

Bytes withChain(Bytes reply, std::initializer_list<Bytes> fields) {
  reply.resize(95);
  for (const Bytes& field : fields) {
    reply.push_back(static_cast<uint8_t>(field.size()));
    reply.insert(reply.end(), field.begin(), field.end());
  }
  return reply;
}

TEST(BleDevInfoReplyTest, ClassicAndPlusReplies) {
  Bytes shortReply{0x01, 0x02, 0x03, 0x00, 0xEE, 'r', 'a', 'n', 'd', 'o', 'm'};
  const auto base = VanyxBLEDevInfoInterpreter::getBaseDevInfo(replyHexOf(shortReply), "uuid1");
  EXPECT_EQ(base.sv, "1.2");
  EXPECT_EQ(base.pv, "3.0");
  EXPECT_EQ(base.random, "random");
  EXPECT_EQ(base.randomHex, "72616e646f6d");
  EXPECT_EQ(base.uuid, "uuid1");

  Bytes longReply(43, 0);
  longReply[1] = 0x05;
  longReply[3] = 0x02;
  for (size_t i = 11; i < 43; ++i) longReply[i] = 'k';
  const auto baseLong = VanyxBLEDevInfoInterpreter::getBaseDevInfo(replyHexOf(longReply), "uuid1");
  EXPECT_EQ(baseLong.sv, "5");
  EXPECT_EQ(baseLong.pv, "2");
  EXPECT_EQ(baseLong.authKey, std::string(32, 'k'));

  Bytes plusReply = shortReply;
  plusReply.resize(27, 0xAB);
  const auto plus = VanyxBLEDevInfoInterpreter::getPlusDevInfo(replyHexOf(plusReply), "uuid2");
  EXPECT_EQ(plus.random, "72616e646f6d");
  std::string abab;
  for (int i = 0; i < 16; ++i) abab += "ab";
  EXPECT_EQ(plus.authKey, abab);

  // Every other length gives an empty model, not even the UUID.
  for (size_t length : {0, 10, 12, 26, 42, 44}) {
    const Bytes cut(length, 1);
    EXPECT_FALSE(VanyxBLEDevInfoInterpreter::getBaseDevInfo(replyHexOf(cut), "u").uuid) << length;
    if (length != 11 && length != 27) {
      EXPECT_FALSE(VanyxBLEDevInfoInterpreter::getPlusDevInfo(replyHexOf(cut), "u").uuid);
    }
  }
}

TEST(BleDevInfoReplyTest, SecurityLayoutsAndThresholds) {
  const struct {
    uint8_t major, minor;
    bool registerKey;   // 3.3
    bool capability;    // 3.7
    bool mac;           // 4.2
    bool v4Flags;       // 4.0
    bool linkEncrypt;   // 4.4
  } cases[] = {
      {2, 0, false, false, false, false, false}, {3, 2, false, false, false, false, false},
      {3, 3, true, false, false, false, false},  {3, 7, true, true, false, false, false},
      {4, 1, true, true, false, true, false},    {4, 2, true, true, true, true, false},
      {4, 4, true, true, true, true, true},      {5, 0, true, true, true, true, true},
      {6, 0, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    const auto info = VanyxBLEDevInfoInterpreter::getSecurityDevInfo(replyHexOf(securityReply(c.major, c.minor)));
    EXPECT_EQ(info.sv, "1.2");
    EXPECT_EQ(info.flag, "1");
    EXPECT_EQ(info.bleType, "1");
    EXPECT_TRUE(info.bond);
    EXPECT_EQ(info.srand, "a1a2a3a4a5a6");
    EXPECT_EQ(info.dv, "2.0");
    EXPECT_EQ(info.authKey->size(), c.registerKey ? 32u : 64u);
    EXPECT_EQ(info.isSupportRegisterKey, c.registerKey);
    const bool v3 = c.major == 3 || c.major == 4 || c.major == 5;
    EXPECT_EQ(info.devId.has_value(), v3);
    if (v3) {
      EXPECT_EQ(info.devId, "abc");
      EXPECT_EQ(info.sv2, "3.1.0");
      EXPECT_EQ(info.mcuSv, "1.0.5");
      EXPECT_EQ(info.ability, "abcd");
      EXPECT_TRUE(info.use_sv2 && info.use_dv2 && info.isSupportPlugPlay);
    }
    EXPECT_EQ(info.bleCapability.has_value(), c.capability);
    EXPECT_EQ(info.bleMac.has_value(), c.mac);
    if (c.mac) {
      EXPECT_EQ(info.bleMac, "DC234D0ABC01");
    }
    EXPECT_EQ(info.certCheck, c.v4Flags);
    EXPECT_EQ(info.bootOTABeing, c.v4Flags);
    EXPECT_EQ(info.isLinkEncrypt, c.linkEncrypt);
    EXPECT_EQ(info.isForceLinkDevice && info.isSecurityLevelDevice && info.isSupportFitting &&
                  info.isSupportMasterSlaveDevice && info.bootOTASupport,
              c.linkEncrypt);
  }
}

TEST(BleDevInfoReplyTest, FieldChainPacketSizeModulesAndFeatures) {
  auto packet = VanyxBLEDevInfoInterpreter::getSecurityDevInfo(
      replyHexOf(withChain(securityReply(3, 7), {{}, {}, {}, {0x00, 0xF4}})));
  EXPECT_EQ(packet.packetMaxSize(), 244);
  packet = VanyxBLEDevInfoInterpreter::getSecurityDevInfo(replyHexOf(withChain(securityReply(3, 7), {{}, {}, {}, {}})));
  EXPECT_EQ(packet.packetMaxSize(), 20);

  const auto modules = VanyxBLEDevInfoInterpreter::getSecurityDevInfo(
      replyHexOf(withChain(securityReply(4, 3), {{}, {0x11, 0x22}, {}, {0x01, 0x00}})));
  EXPECT_EQ(modules.zigbeeMac, "1122");
  EXPECT_EQ(modules.channel_modules,
            (Value{{{"otaChannel", 1}, {"softVer", "1.2"}}, {{"otaChannel", 9}, {"softVer", "1.0.5"}}}));
  EXPECT_EQ(modules.packetMaxSize(), 256);  // from 3.7

  const auto listed = VanyxBLEDevInfoInterpreter::getSecurityDevInfo(
      replyHexOf(withChain(securityReply(4, 4), {{}, {}, {0x05, 0x01, 0x02, 0x03, 0x06}, {0x00, 0xF4}, {0x01, 0x02},
                                                 {0xFF, 0x05}})));
  ASSERT_EQ(listed.channel_modules.size(), 3u);
  EXPECT_EQ(listed.channel_modules[0], (Value{{"otaChannel", 5}, {"softVer", "1.2.3"}}));
  EXPECT_EQ(listed.slValue, 0x0102u);
  EXPECT_TRUE(listed.isSupportQueryWifiList);
  EXPECT_FALSE(listed.isSupportReportConfigState);
  EXPECT_TRUE(listed.isSupportUploadDeviceLog);

  Bytes zeroDevId = securityReply(3, 7);
  zeroDevId[55] = zeroDevId[56] = zeroDevId[57] = 0;
  EXPECT_FALSE(VanyxBLEDevInfoInterpreter::getSecurityDevInfo(replyHexOf(zeroDevId)).devId);
}

TEST(BleDevInfoReplyTest, SecurityRepliesCutAtEveryLength) {
  const Bytes full = withChain(securityReply(4, 4), {{1}, {2, 2}, {3, 1, 2, 3}, {0x00, 0xF4}, {7}, {1}});
  for (size_t length = 0; length <= full.size(); ++length) {
    const Bytes cut(full.begin(), full.begin() + length);
    const auto info = VanyxBLEDevInfoInterpreter::getSecurityDevInfo(replyHexOf(cut));
    if (length < 46) {
      EXPECT_FALSE(info.authKey) << length;
    }
    if (length < 2) {
      EXPECT_EQ(info.sv, "") << length;
    }
    if (length < 95) {
      EXPECT_EQ(info.packetMaxSize(), 20) << length;
    }
  }
}

Bytes plugPlayReply() {
  Bytes reply(88, 0);
  reply[0] = 0x02;
  reply[1] = 0x01, reply[2] = 0x00;
  reply[6] = 0x07;
  reply[9] = 0x01, reply[10] = 0x02, reply[11] = 0x03;
  reply[21] = 0x09;
  reply[22] = 0x10;  // "10": yes
  reply[23] = 0x0A;  // "0a": no
  reply[24] = 0x03;
  reply[25] = 0x01;
  reply[26] = 0x00, reply[27] = 0xF4;
  for (size_t i = 0; i < 6; ++i) reply[28 + i] = static_cast<uint8_t>(0xC0 + i);
  reply[34] = 'k', reply[35] = 'e', reply[36] = 'y';
  reply[66] = 'd';
  const Bytes tail{0x03, 'u', 'i', 'd', 0x02, 0xAB, 0xCD, 0x02, 0x03, 0x01};
  reply.insert(reply.end(), tail.begin(), tail.end());
  return reply;
}

TEST(BleDevInfoReplyTest, PlugPlayModuleInformation) {
  const auto info = VanyxBLEDevInfoInterpreter::getPlugPlayDeviceInfo(replyHexOf(plugPlayReply()));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, "02");
  EXPECT_EQ(info->protocolVer, "1.0");
  EXPECT_EQ(info->devAttribute, 7u);
  EXPECT_EQ(info->softVer, "1.2.3");
  EXPECT_EQ(info->modules_otaChannel, 9u);
  EXPECT_TRUE(info->modules_online);
  EXPECT_FALSE(info->options_isFK);
  EXPECT_TRUE(info->isSupportSchema);
  EXPECT_EQ(info->packetMaxSize, 244);
  EXPECT_EQ(info->hid, "c0c1c2c3c4c5");
  EXPECT_EQ(info->productkey, "key");
  EXPECT_EQ(info->devId, "d");
  EXPECT_EQ(info->uuid, "uid");
  EXPECT_EQ(info->options_udf, "abcd");
  EXPECT_EQ(info->communicatePriority, "3|1");

  const Bytes full = plugPlayReply();
  EXPECT_FALSE(VanyxBLEDevInfoInterpreter::getPlugPlayDeviceInfo(replyHexOf(Bytes(full.begin(), full.begin() + 89))));
  for (size_t length = 90; length <= full.size(); ++length) {
    const auto cut = VanyxBLEDevInfoInterpreter::getPlugPlayDeviceInfo(replyHexOf(Bytes(full.begin(), full.begin() + length)));
    ASSERT_TRUE(cut) << length;
    EXPECT_EQ(cut->communicatePriority.has_value(), length == full.size()) << length;
  }
}

}  // namespace
}  // namespace vanyx
