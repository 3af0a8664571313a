// The firmware update hooks of the device object: a device object marks its boot-update flag in the update
// centre, the base class carries out neither transfer hook (and says so), and the factory the update centre
// installed gives device objects a service that reaches the firmware world.
#include "device/smart_device.h"
#include "ota/ota_center.h"
#include "ota/ota_test_support.h"

namespace vanyx::otatest {
namespace {

class KitHooksTest : public OtaCloudTest {};

TEST_F(KitHooksTest, TheDeviceObjectMarksItsBootFlagAndTheBaseCarriesOutNoTransfer) {
  cacheDevice(Value{{"devId", "ble1"}, {"productId", "pid1"}});
  auto device = VanyxSmartDevice::deviceWithDeviceId("ble1");
  ASSERT_TRUE(device);

  device->updateBootOTAWithSingleBootStatus(true);
  EXPECT_TRUE(VanyxOTACenter::sharedInstance().bootOTAStatusWithDeviceId("ble1"));
  device->updateBootOTAWithSingleBootStatus(false);
  EXPECT_FALSE(VanyxOTACenter::sharedInstance().bootOTAStatusWithDeviceId("ble1"));

  EXPECT_FALSE(device->implementsPrepareForOTA());
  EXPECT_FALSE(device->implementsSendOTAData());
  Outcome prepare;
  device->prepareForOTAWithSuccess([prepare] { prepare.succeed(true); }, prepare.failure());
  Outcome send;
  device->sendOTAData(
      Bytes{1, 2, 3}, std::make_shared<VanyxSmartFirmwareUpgradeModel>(), [send] { send.succeed(true); },
      send.failure());
  for (const Outcome* o : {&prepare, &send}) {
    ASSERT_EQ(o->calls(), 1);  // at once
    ASSERT_TRUE(o->error());
    EXPECT_EQ(o->error()->domain, "com.ota.www");
    EXPECT_EQ(o->error()->code, 5099);
  }
}

TEST_F(KitHooksTest, ADeviceObjectsServiceReachesTheReportsOfTheFirmwareWorld) {
  cacheDevice(Value{{"devId", "ble1"}, {"productId", "pid1"}});
  world.setFirmwares("ble1", Value::array({Value{{"type", 1}, {"version", "2.0"}, {"upgradeStatus", 2}}}));
  auto device = VanyxSmartDevice::deviceWithDeviceId("ble1");
  ASSERT_TRUE(device);
  auto service = device->firmwareService();
  ASSERT_TRUE(service);
  Outcome outcome;
  service->reportBleUpdateDeviceVersionWithDevId("ble1", 1, "2.0", outcome.success(), outcome.failure());
  ASSERT_TRUE(outcome.wait());
  EXPECT_EQ(outcome.value(), Value(true));
  EXPECT_EQ(world.firmware("ble1", 1)["currentVersion"], "2.0");
  EXPECT_EQ(world.firmware("ble1", 1)["upgradeStatus"], 0);
}

}  // namespace
}  // namespace vanyx::otatest
