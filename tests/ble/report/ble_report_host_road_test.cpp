// A DP report of a paired simulated Security device, end to end: the session decodes it, the dispatcher hands
// it over, the manager's report family sends it to the device cache (the host's device delegate hears it) and
// in the 3 s batch to the test cloud.
#include "ble/frame/scan/ble_adv_model.h"
#include "ble_report_fixture.h"
#include "device/smart_device.h"
#include "testbed/ble/security_pairing_world.h"

namespace vanyx::blemanagertest {
namespace {

class HostRoadDelegate : public VanyxSmartDeviceDelegate {
 public:
  void dpsUpdate(VanyxSmartDevice&, const Value& dps) override {
    std::lock_guard lock(mutex);
    updates.push_back(dps);
  }
  std::vector<Value> seen() {
    std::lock_guard lock(mutex);
    return updates;
  }
  std::mutex mutex;
  std::vector<Value> updates;
};

class BleReportHostRoadTest : public BleReportTest {
 protected:
  void SetUp() override {
    BleReportTest::SetUp();
    manager().scan()->agent();
    settle();
  }
  void TearDown() override {
    manager().stopListening(true);
    BleReportTest::TearDown();
  }
};

TEST_F(BleReportHostRoadTest, ADeviceReportReachesTheHostsDelegateAndTheCloudsBatch) {
  testbed::SecurityDeviceKeys keys;
  keys.uuid = "sec0uuid000000000077";
  keys.devId = "vdev0000000000000077";
  keys.localKey = "LocalKey0123abcd";
  keys.secretKey = "SecretKey0123456";
  keys.signHex = "a1b2c3d4";
  keys.authKey = Bytes{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  keys.srand = Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  keys.registeredKey1Hex = "00112233445566778899aabbccddeeff";
  testbed::SecurityDeviceProfile profile;
  profile.pv = "4.8";
  profile.gattVersion = 4;
  profile.advertVersion = 4;
  profile.bound = false;
  ble.addPairingDevice(testbed::securityPairingDevice(profile, keys));
  auto peer = securityDevice(profile, keys);
  settle();
  manager().startListening(false);
  ASSERT_TRUE(pacedUntil([&] {
    auto device = registry().findDeviceInfoWithUUID(keys.uuid);
    return device && device->state() == VanyxBLEDeviceStateKnown;
  }));
  std::atomic<int> paired{0};
  manager().activeBLEWithUUID(
      keys.uuid, kHomeId, "pidtest1", [&](const std::shared_ptr<VanyxSmartDeviceModel>&) { paired = 1; },
      [&] { paired = 2; });
  ASSERT_TRUE(pacedUntil([&] { return paired.load() != 0; }));
  ASSERT_EQ(paired.load(), 1);
  waitForCloud();
  // The home's data brings the paired device's record with its product's schema.
  ASSERT_TRUE(run([](VanyxSuccessHandler ok, VanyxFailureError fail) {
    VanyxSmartHome::homeWithHomeId(kHomeId)->getHomeDataWithSuccess([ok](const auto&) { ok(); }, fail);
  }));
  auto device = VanyxSmartDevice::deviceWithDeviceId(keys.devId);
  ASSERT_TRUE(device);
  auto listener = std::make_shared<HostRoadDelegate>();
  device->setDelegate(listener);
  // The session decodes reports with the schema it was given (a publish gives it the device's).
  auto session = registry().findDeviceInfoWithUUID(keys.uuid);
  ASSERT_TRUE(session);
  session->configSchemaDict(testbed::WorldHomes::sampleProduct("pidtest1")["schemaInfo"]["schema"]);
  // DP 20 (the product's switch) true, in the two-byte length form of protocol 4.
  // An ordinary report (flag 0x80: type 0, no acknowledgement) for the device cache and the cloud (mode 6).
  peer->sendFlaggedReport(0x8006, 0x80, 0x06, Bytes{0x14, 0x01, 0x00, 0x01, 0x01});
  ASSERT_TRUE(pacedUntil([&] {
    for (const auto& dps : listener->seen()) {
      if (dps.value("20", false)) return true;
    }
    return false;
  }));
  moveClock(3.0);
  ASSERT_TRUE(cloudSaw(kBatch, 1));
  const auto call = reports.calls(kBatch).back();
  EXPECT_EQ(call.postData.value("devId", ""), keys.devId);
  ASSERT_EQ(call.postData["batchDps"].size(), 1u);
  EXPECT_EQ(call.postData["batchDps"][0]["dps"], (Value{{"20", true}}));
}

}  // namespace
}  // namespace vanyx::blemanagertest
