// The firmware update's byte formats: the four reply parsers, the file information and version encoding of
// the security generation, the version-one packets and end packet, the thinning rule and generation table,
// and the Security notify reassembler over and under its 20-byte limit.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "ble/extras/firmware/ota_common.h"
#include "ble/extras/firmware/ota_response.h"
#include "ble/extras/firmware/ota_service.h"
#include "ble/extras/firmware/security_notify_service.h"
#include "ble/extras/firmware/security_update_ota_service.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "testbed/ble/ble_subpackets.h"
#include "testbed/ble/firmware_targets.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

Bytes hex(std::string_view text) {
  std::string clean;
  for (char c : text) {
    if (c != ' ') clean.push_back(c);
  }
  return vanyxsdk_dataFromHexString(clean);
}

TEST(BleOtaResponseTest, ClassicRequestAnswers) {
  struct Case {
    const char* bytes;
    bool allow;
    std::string version;
    int32_t packetSize;
    uint32_t encryption, encryptId;
  };
  const Case cases[] = {
      {"00 03 00 01 01 02", true, "03", 256, 1, 2},
      {"01 02 80 00 05 07", false, "02", 128, 3, 0},
      {"00 0a 10 00 00 00", true, "0a", 16, 0, 0},
      {"00", true, "", 0, 0, 0},  // fields past the end read as 0 and absent
      {"", false, "", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto m = VanyxBLEOTAResponse::modelWithReqData(hex(c.bytes));
    EXPECT_EQ(m.isAllowUpdate, c.allow);
    EXPECT_EQ(m.otaVersion, c.version);
    EXPECT_EQ(m.packetSize, c.packetSize);
    EXPECT_EQ(m.otaEncryption, c.encryption);
    EXPECT_EQ(m.otaEncryptId, c.encryptId);
  }
  // The version is the byte's value: 0x0a is 10, a standard-capable version, never 0.
  EXPECT_EQ(VanyxBLEOTAResponse::modelWithReqData(hex("00 0a")).otaVersionValue(), 10u);
}

TEST(BleOtaResponseTest, SecurityRequestAnswers) {
  struct Case {
    const char* bytes;
    uint32_t otaType;
    bool fitting;
    bool allow;
    std::string version;
    int32_t packetSize;
  };
  const Case cases[] = {
      {"00 03 00 00 00 00 00 00 80", 0, false, true, "03", 128},
      {"00 03 01 00 00 00 00 01 00", 0, false, true, "03", 0},  // the device answers for another type
      {"00 03 0c 00 00 00 00 02 00", 12, false, true, "03", 512},
      {"01 02 00", 0, false, false, "02", 0},
      {"00 03 00 00 00 00 00 00", 0, false, true, "03", 0},  // packet size cut short
      {"01 02 aa bb 00 03 01 00 00 00 00 00 f0", 1, true, true, "03", 240},  // after the node prefix
      {"01 09 aa", 1, true, false, "", 0},  // a node length past the end leaves nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto m = VanyxBLEOTAResponse::secretModelWithReqData(hex(c.bytes), c.otaType, c.fitting);
    EXPECT_EQ(m.isAllowUpdate, c.allow);
    EXPECT_EQ(m.otaVersion, c.version);
    EXPECT_EQ(m.packetSize, c.packetSize);
  }
}

TEST(BleOtaResponseTest, StandardFileInfoAnswer) {
  // state, length 104 (LE), CRC 0x11223344 (LE), then the echo: MD5, stored length 4096 (LE), CRC (LE).
  const std::string md5 = "00112233445566778899aabbccddeeff";
  const Bytes answer = hex("00 68000000 44332211" + md5 + "00100000 efbeadde");
  const auto m = VanyxBLEOTAResponse::modelWithFileInfoData(answer);
  EXPECT_EQ(m.state, 0u);
  EXPECT_EQ(m.fileInfoLength, 104);
  EXPECT_EQ(m.fileInfoCRC32, "11223344");
  EXPECT_EQ(m.fileInfoString, md5 + "00100000efbeadde");
  EXPECT_EQ(m.storageFileMd5, md5);
  EXPECT_EQ(m.storageFileLength, 4096);
  EXPECT_EQ(m.storageFileCRC32, "deadbeef");
  // A short answer: zeros and absent texts.
  const auto shortOne = VanyxBLEOTAResponse::modelWithFileInfoData(hex("07 6800"));
  EXPECT_EQ(shortOne.state, 5u);
  EXPECT_EQ(shortOne.fileInfoLength, 0);
  EXPECT_FALSE(shortOne.fileInfoCRC32 || shortOne.fileInfoString || shortOne.storageFileMd5 || shortOne.storageFileCRC32);
}

TEST(BleOtaResponseTest, SecurityFileInfoAnswers) {
  const std::string md5 = "ffeeddccbbaa99887766554433221100";
  const std::string proper = "00 00 00001000 efbeadde " + md5;
  struct Case {
    std::string bytes;
    bool fitting;
    uint32_t idType;
    std::optional<std::string> node;
  };
  const Case cases[] = {{proper, false, 0, std::nullopt}, {"01 02 aa bb " + proper, true, 1, "aabb"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto m = VanyxBLEOTAResponse::secretModelWithFileInfoData(hex(c.bytes), c.fitting);
    EXPECT_EQ(m.id_type, c.idType);
    EXPECT_EQ(m.communicationNode, c.node);
    EXPECT_EQ(m.state, 0u);
    EXPECT_EQ(m.storageFileLength, 4096);
    EXPECT_EQ(m.storageFileCRC32, "deadbeef");  // its bytes reversed
    EXPECT_EQ(m.storageFileMd5, md5);
    EXPECT_EQ(m.fileInfoString, vanyxsdk_hexString(hex(proper)));
  }
  EXPECT_EQ(VanyxBLEOTAResponse::secretModelWithFileInfoData(hex("00 02"), false).state, 2u);
}

TEST(BleOtaResponseTest, StateOfAStatusByte) {
  const std::pair<const char*, uint32_t> cases[] = {{"00", 0}, {"03", 3}, {"05", 5}, {"07", 5}, {"0a", 5}, {"", 0}};
  for (const auto& [text, state] : cases) EXPECT_EQ(VanyxBLEOTAResponse::getOTAState(text), state) << text;
}

TEST(BleOtaFormatsTest, SecurityFileInformationAndVersions) {
  struct Case {
    std::string version;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"1.2.3", "00010203"}, {"10.0.1", "000a0001"}, {"", "ffffffff"}, {"1.2.3.4", "01020304"},
      {"1.2.3.4.5", std::nullopt}, {"1.x", std::nullopt}, {"1..2", std::nullopt}, {"1.2.", std::nullopt},
      {"65535.65535", "ffffffff"}, {"65536.1.1", std::nullopt},  // nine digits do not fit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const auto v = vanyxBLEOTAVersionBytes(c.version);
    ASSERT_EQ(v.has_value(), c.bytes.has_value());
    if (v) { EXPECT_EQ(vanyxsdk_hexString(*v), *c.bytes); }
  }
  const Bytes image(300, 0x5A);
  const auto info = VanyxBLESecurityUpdateOTAService::getOtaFileInfoData(image, "pid0123456", 1, "1.2.3");
  ASSERT_TRUE(info);
  const Bytes md5 = testbed::firmwareMd5(image);
  Bytes expected{0x01};
  for (char c : std::string("pid01234")) expected.push_back(static_cast<uint8_t>(c));  // cut to 8
  expected.insert(expected.end(), {0x00, 0x01, 0x02, 0x03});
  expected.insert(expected.end(), md5.begin(), md5.end());
  expected.insert(expected.end(), {0x00, 0x00, 0x01, 0x2C});
  const uint32_t crc = testbed::firmwareCrc32(image);
  for (int shift : {24, 16, 8, 0}) expected.push_back(static_cast<uint8_t>(crc >> shift));
  EXPECT_EQ(vanyxsdk_hexString(*info), vanyxsdk_hexString(expected));
}

TEST(BleOtaFormatsTest, VersionOnePacketsAndEndPacket) {
  Bytes image(33);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
  VanyxBLEOTAService service;
  ASSERT_EQ(service.startOTA(image), 3);
  std::vector<Bytes> packets;
  while (auto p = service.getSubPack()) packets.push_back(*p);
  ASSERT_EQ(packets.size(), 3u);
  const Bytes& last = packets[2];
  ASSERT_EQ(last.size(), 20u);
  EXPECT_EQ(last[0], 0x00);
  EXPECT_EQ(last[1], 0x02);
  EXPECT_EQ(last[2], 32);
  EXPECT_TRUE(std::all_of(last.begin() + 3, last.begin() + 18, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ((uint16_t{last[18]} << 8) | last[19], testbed::firmwareCrc16(last.data() + 2, 16));
  const Bytes end = service.getStopOTAData();
  const uint32_t crc = testbed::firmwareCrc32(image);
  Bytes expected = hex("aa55ff00 0003 00000021");
  for (int shift : {24, 16, 8, 0}) expected.push_back(static_cast<uint8_t>(crc >> shift));
  const uint16_t crc16 = testbed::firmwareCrc16(expected.data(), expected.size());
  expected.push_back(static_cast<uint8_t>(crc16 >> 8));
  expected.push_back(static_cast<uint8_t>(crc16));
  EXPECT_EQ(vanyxsdk_hexString(end), vanyxsdk_hexString(expected));

  EXPECT_EQ(service.startOTA(Bytes(32, 1)), 2);  // no filling
  EXPECT_EQ(VanyxBLEOTAService::packetAt(Bytes(16 * 301, 0), 300)[0], 0x01);
  EXPECT_EQ(VanyxBLEOTAService::packetAt(Bytes(16 * 301, 0), 300)[1], 0x2C);
  EXPECT_EQ(service.startOTA({}), 0);
  EXPECT_FALSE(service.getSubPack());
  EXPECT_EQ(vanyxsdk_hexString(service.getStopOTAData()).substr(0, 28), "aa55ff00" "0000" "00000000" "00000000");
}

TEST(BleOtaFormatsTest, ProgressThinningAndGenerations) {
  VanyxBLEOTAProgressThinner thinner;
  int posts = 0;
  const int total = 1000;
  for (int n = 0; n < total; ++n) posts += thinner.take(std::min(100.0f, n * 100.0f / total));
  posts += thinner.take(100.0f);
  EXPECT_GE(posts, 95);
  EXPECT_LE(posts, 105);

  struct Case {
    int64_t bleType;
    bool accessory;
    uint32_t version;
    VanyxBLEOTAGeneration generation;
  };
  using G = VanyxBLEOTAGeneration;
  const Case cases[] = {
      {VanyxBLETypeClassic, false, 3, G::standard}, {VanyxBLETypeClassic, false, 10, G::standard},
      {VanyxBLETypeClassic, false, 2, G::versionOne}, {VanyxBLETypePlus, false, 9, G::versionOne},
      {VanyxBLETypeSecurity, false, 3, G::security}, {VanyxBLETypeSecurity, false, 2, G::versionOne},
      {VanyxBLETypeSecurity, false, 4, G::none}, {VanyxBLETypeSecurity, true, 3, G::accessory},
      {VanyxBLETypeSecurity, true, 1, G::versionOne},
  };
  for (const auto& c : cases) EXPECT_EQ(vanyxBLEOTAGenerationFor(c.bleType, c.accessory, c.version), c.generation);

  EXPECT_EQ(vanyxBLEOTAEventType(12, 4), "ble_ota_channel_v4");
  EXPECT_EQ(vanyxBLEOTAEventType(12, 3), "ble_ota_channel_v2");
  EXPECT_EQ(vanyxBLEOTAEventType(9, 4), "ble_ota_mcu_v4");
  EXPECT_EQ(vanyxBLEOTAEventType(9, 3), "ble_ota_mcu_v2");
  EXPECT_EQ(vanyxBLEOTAEventType(0, 4), "ble_ota_v4");
}

class FrameCollector : public VanyxBLESecurityNotifyServiceDelegate {
 public:
  void didNotifyData(const Bytes& data) override {
    std::lock_guard lock(mutex_);
    frames_.push_back(data);
  }
  std::vector<Bytes> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::vector<Bytes> frames_;
};

TEST(BleSecurityNotifyServiceTest, ReassemblesSizedSubpacketsUpToTwentyBytes) {
  auto service = VanyxBLESecurityNotifyService::create();
  auto collector = std::make_shared<FrameCollector>();
  service->setDelegate(collector);
  EXPECT_TRUE(service->queueName().starts_with("com.vanyx.kVPNotifyQueueName."));
  Bytes frame(50);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  // A frame in 20-byte sub-packets, a lone 21-byte sub-packet that is refused, then a frame again.
  for (const auto& part : testbed::bleSubpackets(frame, 0x40, 20)) service->addNotifyData(part);
  Bytes oversize = testbed::bleSubpackets(Bytes(30, 1), 0x40, 21).front();
  ASSERT_EQ(oversize.size(), 21u);
  service->addNotifyData(oversize);
  const auto small = testbed::bleSubpackets(Bytes{1, 2, 3}, 0x40, 20);
  for (const auto& part : small) service->addNotifyData(part);
  // A later sub-packet without its first one is dropped and leaves no half frame behind.
  service->addNotifyData(testbed::bleSubpackets(frame, 0x40, 20)[1]);
  for (const auto& part : small) service->addNotifyData(part);
  ASSERT_TRUE(testbed::drainQueue(*service->notifyQueue()));
  const auto frames = collector->frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], frame);
  EXPECT_EQ(frames[1], (Bytes{1, 2, 3}));
  EXPECT_EQ(frames[2], (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace vanyx
