// The vendor mesh firmware update against a simulated node that takes an image: the packets (16-byte
// chunks, index and CRC-16, the end packet) by image size, the progress, the restart and the revision
// comparison, and the faults (a damaged packet, the old version after the restart, a link drop mid-image,
// a node that never comes back) each ending in one failure, with the reconnect event after a lost link.
// Everything runs on the manual clock.
#include "mesh/vendor/vendor_mesh_manager_fixture.h"

#include "device/firmware_progress_notifications.h"
#include "device/firmware_upgrade_model.h"
#include "foundation/sdk_log_utils.h"
#include "mesh/vendor/smart_ble_mesh_device.h"
#include "testbed/support/notification_log.h"

namespace vanyx::vendor_mesh_test {
namespace {

struct UpdateOutcome {
  int successes = 0;
  int failures = 0;
  std::optional<VanyxError> error;
};

class VendorMeshFirmwareTest : public VendorMeshManagerTest {
 protected:
  void SetUp() override {
    cacheDevice("v-light", 1, "1001");
    auto model = cache().getDeviceInfoWithDevId("v-light");
    model->setProductId("pk-light");
    target = addMeshNode(0xA1000001, 1, 0x1001, true);
    startLoginScan();
    run(2.0);
    ASSERT_TRUE(onMain([] { return manager().isLogin(); }));
  }
  static Bytes image(size_t size) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 7 + 1);
    return out;
  }
  std::shared_ptr<UpdateOutcome> update(const Bytes& data, const std::string& version) {
    auto firmware = std::make_shared<VanyxSmartFirmwareUpgradeModel>();
    firmware->setVersion(version);
    auto outcome = std::make_shared<UpdateOutcome>();
    auto device = VanyxSmartBLEMeshDevice::deviceWithDeviceId("v-light");
    device->sendOTAData(data, firmware, [outcome] { ++outcome->successes; },
                        [outcome](const VanyxError& e) {
                          ++outcome->failures;
                          outcome->error = e;
                        });
    return outcome;
  }

  std::shared_ptr<SimulatedVendorMeshNode> target;
};

TEST(VendorMeshFirmwarePackets, CrcAndPacketLayout) {
  const std::string digits = "123456789";
  EXPECT_EQ(VanyxBLEMeshManager::crc16(reinterpret_cast<const uint8_t*>(digits.data()), 9), 0x4B37);
  EXPECT_EQ(VanyxBLEMeshManager::crc16(nullptr, 0), 0xFFFF);
  EXPECT_EQ(VanyxBLEMeshManager::firmwarePacket(0, {}), (Bytes{0x00, 0x00, 0x01, 0xB0}));
  // Only the low 16 bits of the index go on the wire.
  const Bytes wrapped = VanyxBLEMeshManager::firmwarePacket(0x10000, {});
  EXPECT_EQ(wrapped[0], 0x00);
  EXPECT_EQ(wrapped[1], 0x00);
  EXPECT_EQ(VanyxBLEMeshManager::firmwarePacket(0xFFFF, {0xAB})[0], 0xFF);
  struct Row {
    Bytes revision;
    std::optional<std::string> version;
  };
  const std::vector<Row> rows = {{{'1', '.', '3', '.', '0'}, "1.3"}, {{'2', '.', '0'}, "2.0"}, {{'1', '.'}, std::nullopt},
                                 {{}, std::nullopt}, {{0xC3, 0xA9, 'a', 'b'}, "\xC3\xA9" "ab"}, {{0xFF, 'a', 'b'}, std::nullopt}};
  for (const auto& row : rows) EXPECT_EQ(VanyxBLEMeshManager::firmwareVersionOfRevision(row.revision), row.version);
}

TEST_F(VendorMeshFirmwareTest, ImagesOfEachSizeArePacketedTakenAndVerified) {
  struct Row {
    size_t size;
    std::vector<size_t> dataLengths;  // of each packet, the end packet last
    std::vector<int64_t> progress;
  };
  const std::vector<Row> rows = {
      {16, {16, 0}, {0}},
      {32, {16, 16, 0}, {}},
      {33, {16, 16, 1, 0}, {}},
  };
  int revision = 3;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.size);
    SimulatedVendorMeshNode::ImageIntake intake;
    intake.newRevision = fmt::format("1.{}.0", ++revision);
    target->setImageIntake(intake);
    const size_t before = target->firmwarePackets().size();
    testbed::NotificationLog progress({kNotificationMeshUpgradeProgressInfo});
    const Bytes data = image(row.size);
    auto outcome = update(data, fmt::format("1.{}", revision));
    run(30.0);
    EXPECT_EQ(outcome->successes, 1);
    EXPECT_EQ(outcome->failures, 0);
    const auto packets = target->firmwarePackets();
    ASSERT_EQ(packets.size() - before, row.dataLengths.size());
    for (size_t i = 0; i < row.dataLengths.size(); ++i) {
      const Bytes& packet = packets[before + i];
      EXPECT_EQ(packet.size(), row.dataLengths[i] + 4);
      const uint16_t crc = VanyxBLEMeshManager::crc16(packet.data(), static_cast<int64_t>(packet.size() - 2));
      EXPECT_EQ(packet[packet.size() - 2], crc & 0xFF);
      EXPECT_EQ(packet[packet.size() - 1], crc >> 8);
    }
    EXPECT_EQ(target->takenImage(), data);
    std::vector<int64_t> posted;
    for (const auto& n : progress.posted()) {
      EXPECT_EQ(n.object.value("nodeId", Value()), "1");
      posted.push_back(n.object.value("progress", Value()).get<int64_t>());
    }
    EXPECT_EQ(posted, row.progress);
  }
}

TEST_F(VendorMeshFirmwareTest, FaultsEndInOneFailure) {
  struct Row {
    const char* name;
    SimulatedVendorMeshNode::ImageIntake intake;
    bool reconnectEvent;
  };
  SimulatedVendorMeshNode::ImageIntake damaged, oldVersion, dropped;
  damaged.damagedPacket = 1;
  oldVersion.keepOldVersion = true;
  dropped.dropAtPacket = 2;
  const std::vector<Row> rows = {
      {"a damaged packet", damaged, false},
      {"the old version after the restart", oldVersion, false},
      {"a link drop mid-image", dropped, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (!onMain([] { return manager().isLogin(); })) {
      startLoginScan();
      run(3.0);
    }
    ASSERT_TRUE(onMain([] { return manager().isLogin(); }));
    target->setImageIntake(row.intake);
    testbed::NotificationLog events({kVanyxSmartAPMEventNotification});
    auto outcome = update(image(80), "1.3");
    run(30.0);
    EXPECT_EQ(outcome->successes, 0);
    ASSERT_EQ(outcome->failures, 1);
    EXPECT_EQ(outcome->error->message, "BLEMesh send OTA data timeOut!");
    size_t reconnects = 0;
    for (const auto& n : events.posted()) {
      if (n.userInfo.value("event", Value()) != "vanyx_z4fmjx9co2sishnkk6u347swzlvy1vac") continue;
      ++reconnects;
      const Value attributes = n.userInfo.value("attributes", Value());
      EXPECT_EQ(attributes.value("type", Value()), "ota_reconnect");
      EXPECT_EQ(attributes.value("result", Value()), "success");
      EXPECT_EQ(attributes.value("pid", Value()), "pk-light");
    }
    EXPECT_EQ(reconnects, row.reconnectEvent ? 1u : 0u);
  }
}

TEST_F(VendorMeshFirmwareTest, ANodeThatNeverComesBackFailsWithTheTimedOutEvent) {
  SimulatedVendorMeshNode::ImageIntake intake;
  intake.neverBack = true;
  target->setImageIntake(intake);
  testbed::NotificationLog events({kVanyxSmartAPMEventNotification});
  auto outcome = update(image(20), "1.3");
  run(45.0);
  EXPECT_EQ(outcome->successes, 0);
  EXPECT_EQ(outcome->failures, 1);
  std::vector<Value> results;
  for (const auto& n : events.posted())
    if (n.userInfo.value("event", Value()) == "vanyx_z4fmjx9co2sishnkk6u347swzlvy1vac")
      results.push_back(n.userInfo.value("attributes", Value()));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].value("result", Value()), "failure");
  EXPECT_EQ(results[0].value("resultErrorCode", Value()), "ota_reconnect_timeout");
}

}  // namespace
}  // namespace vanyx::vendor_mesh_test
