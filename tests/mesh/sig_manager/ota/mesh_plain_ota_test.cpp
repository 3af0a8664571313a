// The plain firmware transfer: packet and command layouts, and the asynchronous sender against the
// image-taking node on the virtual radio and the manual clock.
#include <gtest/gtest.h>

#include "foundation/crypto/crc.h"
#include "foundation/hex.h"
#include "mesh/sig_manager/ota/mesh_ota_fixture.h"
#include "mesh/sig_manager/ota/mesh_ota_packets.h"
#include "mesh/sig_manager/ota/mesh_ota_service.h"

namespace vanyx::mesh_test {
namespace {

TEST(MeshOtaPacketsTest, KnownLayouts) {
  const Bytes check{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(sigcrc16(check), 0x4B37);
  EXPECT_EQ(VanyxSIG_OTACalcCRC(check), 0x4B37);
  EXPECT_EQ(sigcrc16({}), 0xFFFF);

  struct Row {
    const char* name;
    Bytes packet;
    std::string hex;
  };
  const Bytes full = H("000102030405060708090a0b0c0d0e0f");
  const Row rows[] = {
      {"one byte, fifteen fillers", vanyxsdk_meshOTADataPacket(H("AB"), 2), ""},
      {"empty piece", vanyxsdk_meshOTADataPacket({}, 0x0102), ""},
      {"index wraps at 65536", vanyxsdk_meshOTADataPacket(full, 65536), ""},
      {"read version", vanyxsdk_meshOTAReadVersionCommand(), "00ff"},
      {"start reverses the signature", vanyxsdk_meshOTAStartCommand("0a0b0c"), "01ff0c0b0a"},
      {"start without signature", vanyxsdk_meshOTAStartCommand(""), "01ff"},
      {"end carries index and complement", vanyxsdk_meshOTAEndCommand(2), "02ff0200fdff"},
  };
  for (const auto& row : rows) {
    if (!row.hex.empty()) { EXPECT_EQ(vanyxsdk_hexString(row.packet), row.hex) << row.name; }
  }
  // The data packets, checked field by field against an independent CRC over their first bytes.
  const Bytes one = rows[0].packet;
  ASSERT_EQ(one.size(), 20u);
  EXPECT_EQ(vanyxsdk_hexString(Bytes(one.begin(), one.begin() + 18)), "0200ab" + std::string(30, 'f'));
  EXPECT_EQ(one[18] | (one[19] << 8), vanyxsdk_crc16Modbus(std::span(one.data(), 18)));
  const Bytes empty = rows[1].packet;
  ASSERT_EQ(empty.size(), 4u);
  EXPECT_EQ(empty[2] | (empty[3] << 8), vanyxsdk_crc16Modbus(std::span(empty.data(), 2)));
  EXPECT_EQ(vanyxsdk_hexString(Bytes(rows[2].packet.begin(), rows[2].packet.begin() + 2)), "0000");
}

TEST(MeshOtaPacketsTest, FirmwareRevisionValue) {
  struct Row {
    const char* value;
    std::string version;
    std::string extra;
  };
  const Row rows[] = {
      {"", "", ""},
      {"56313233", "", ""},  // 4 bytes: too short for a version
      {"5631323334", "2.3", ""},
      {"563132333435ab", "2.3", "ab"},
      {"5631313135350102000344", "1.1", "0102000344"},
  };
  for (const auto& row : rows) {
    const auto revision = vanyxsdk_meshFirmwareRevision(H(row.value));
    EXPECT_EQ(revision.version, row.version) << row.value;
    EXPECT_EQ(vanyxsdk_hexString(revision.extra), row.extra) << row.value;
  }
  const auto category = vanyxsdk_meshCategoryFromExtra(H("01020003"));
  ASSERT_TRUE(category);
  EXPECT_EQ(category->meshCategory, "0102");
  EXPECT_EQ(category->meshCategoryExt, "0003");
  EXPECT_FALSE(vanyxsdk_meshCategoryFromExtra(H("010200")));
}

class MeshPlainOtaTest : public MeshOtaTest {
 protected:
  // Starts a transfer to the connected image node the way the orchestration does: writes without response
  // on the plain characteristic, the ready-to-send event signalling the sender.
  void start(const Bytes& data, const OtaOutcome& outcome, std::function<bool()> connected = nullptr) {
    service = VanyxMeshOTAService::create();
    std::weak_ptr<VanyxMeshOTAService> weak = service;
    peripheral->setReadyToSendWriteWithoutResponseBlock([weak](const std::shared_ptr<BlePeripheral>&) {
      if (auto s = weak.lock()) s->signalReadyToWrite();
    });
    auto p = peripheral;
    auto ag = agent;
    if (!connected) connected = [p] { return p->isConnected(); };
    service->executeWithOTAData(
        data, connected,
        [p, ag](const Bytes& packet) {
          // Paced by the ready-to-send event, one packet at a time: only a dropped link refuses one, which the
          // transfer's connection check finds.
          static_cast<void>(
              ag->writeData(packet, p, kVanyxMeshOTAPlainCharacteristic, kVanyxMeshOTAPlainService, nullptr));
        },
        outcome.progressBlock(), outcome.indexSuccess(), outcome.failure());
  }

  std::shared_ptr<VanyxMeshOTAService> service;
};

TEST_F(MeshPlainOtaTest, ImageArrivesWholeAndTheEndCommandRestartsTheNode) {
  connectImageNode();
  const Bytes data = otaImage(33);
  OtaOutcome outcome;
  start(data, outcome);
  advance(0.9, 0.01);
  EXPECT_EQ(outcome.successes(), 0) << "success waits a second after the last packet";
  advance(1.0, 0.01);
  ASSERT_EQ(outcome.successes(), 1);
  EXPECT_EQ(outcome.failures(), 0);
  EXPECT_EQ(outcome.index(), 2);
  Bytes expected = data;
  expected.resize(48, 0xFF);
  EXPECT_EQ(image->plainImage(), expected);
  EXPECT_EQ(image->refusedPackets(), 0u);

  EXPECT_TRUE(agent->writeData(vanyxsdk_meshOTAEndCommand(static_cast<uint32_t>(outcome.index())), peripheral,
                               kVanyxMeshOTAPlainCharacteristic, kVanyxMeshOTAPlainService, nullptr));
  settle();
  EXPECT_TRUE(image->endAccepted());
  EXPECT_EQ(image->restarts(), 1u);
  advance(10, 0.5);
  EXPECT_EQ(image->runningVersion(), "1.1");
}

TEST_F(MeshPlainOtaTest, ProgressOnlyAtMultiplesOfSixty) {
  struct Row {
    size_t length;
    std::vector<int64_t> progress;
  };
  const Row rows[] = {{200, {}}, {60, {100}}, {480, {50, 100}}, {500, {48, 96}}};
  for (const auto& row : rows) {
    if (!peripheral) connectImageNode();
    OtaOutcome outcome;
    start(otaImage(row.length), outcome);
    advance(5, 0.05);
    EXPECT_EQ(outcome.successes(), 1) << row.length;
    EXPECT_EQ(outcome.progress(), row.progress) << row.length;
  }
}

TEST_F(MeshPlainOtaTest, PacketsArePacedByTheClock) {
  connectImageNode();
  OtaOutcome outcome;
  start(otaImage(16 * 20), outcome);
  advance(3, 0.01);
  ASSERT_EQ(outcome.successes(), 1);
  const auto times = image->packetTimes();
  ASSERT_EQ(times.size(), 20u);
  for (size_t i = 1; i < times.size(); ++i) {
    const auto gap = times[i] - times[i - 1];
    Duration least = VanyxMeshOTAService::kPacketPause;
    if (i % 8 == 0) least += VanyxMeshOTAService::kEighthPacketPause;
    if (i == 2) least += VanyxMeshOTAService::kSecondPacketPause;
    EXPECT_GE(gap, least) << "before packet " << i;
    EXPECT_LT(gap, least + VanyxMeshOTAService::kReadyWait + std::chrono::milliseconds(10)) << "before packet " << i;
  }
}

TEST_F(MeshPlainOtaTest, RefusedStartsAndLostLinkEndWithTheirErrors) {
  connectImageNode();
  struct Row {
    const char* name;
    Bytes data;
    bool writer;
    bool check;
    int64_t code;
  };
  const Row rows[] = {
      {"empty image", {}, true, true, VanyxMeshOTAErrorDataEmpty},
      {"no write block", otaImage(16), false, true, VanyxMeshOTAErrorNoWriteHandler},
      {"no connection test", otaImage(16), true, false, VanyxMeshOTAErrorNoConnectionCheck},
  };
  auto s = VanyxMeshOTAService::create();
  for (const auto& row : rows) {
    OtaOutcome outcome;
    s->executeWithOTAData(row.data, row.check ? std::function<bool()>([] { return true; }) : nullptr,
                          row.writer ? std::function<void(const Bytes&)>([](const Bytes&) {}) : nullptr, nullptr,
                          outcome.indexSuccess(), outcome.failure());
    ASSERT_EQ(outcome.failures(), 1) << row.name;
    EXPECT_EQ(outcome.error()->domain, "com.vanyx.sdk.mesh.ota");
    EXPECT_EQ(outcome.error()->code, row.code) << row.name;
  }

  OtaOutcome down;
  start(otaImage(64), down, [] { return false; });
  advance(2, 0.05);
  EXPECT_EQ(down.successes(), 0);
  ASSERT_EQ(down.failures(), 1);
  EXPECT_EQ(down.error()->code, VanyxMeshOTAErrorLostConnection);
  EXPECT_EQ(down.error()->message, "ota target peripheral is lose connection from us");
  EXPECT_TRUE(image->plainImage().empty());

  OtaOutcome dropped;
  image->setFaults(withFaults([](auto& f) { f.dropLinkAtPacket = 5; }));
  start(otaImage(160), dropped);
  advance(3, 0.01);
  EXPECT_EQ(dropped.successes(), 0);
  ASSERT_EQ(dropped.failures(), 1);
  EXPECT_EQ(dropped.error()->code, VanyxMeshOTAErrorLostConnection);
}

TEST_F(MeshPlainOtaTest, BackgroundEndsTheTransferUnlessBluetoothMayRunThere) {
  for (bool declared : {false, true}) {
    vanyxsdk_setHostBackgroundModes(declared ? std::vector<std::string>{"bluetooth-central"} : std::vector<std::string>{});
    AppLifecycle::shared().resetForTesting();
    if (!peripheral) connectImageNode();
    OtaOutcome outcome;
    start(otaImage(16 * 10), outcome);
    advance(0.2, 0.01);
    AppLifecycle::shared().didEnterBackground();
    settle();
    advance(3, 0.01);
    if (declared) {
      EXPECT_EQ(outcome.successes(), 1);
      EXPECT_EQ(outcome.failures(), 0);
    } else {
      EXPECT_EQ(outcome.successes(), 0);
      ASSERT_EQ(outcome.failures(), 1);
      EXPECT_EQ(outcome.error()->code, VanyxMeshOTAErrorBackground);
      EXPECT_EQ(outcome.error()->message, "app enter backgroud");
    }
    AppLifecycle::shared().becomeActive();
    settle();
  }
}

}  // namespace
}  // namespace vanyx::mesh_test
