// The beacon device object on the virtual air under the manual clock: a DP publish from the device layer
// through the beacon pipeline to the simulated device, reset and remove of both generations, and the
// connect attempts of each type, each ending exactly once.
#include "beacon/beacon_module.h"
#include "beacon/beacon_operations_fixture.h"
#include "beacon/public/smart_beacon_device.h"
#include "device/device_connect_models.h"
#include "device/device_module.h"
#include "device/smart_device.h"
#include "beacon/command/beacon_frame_utils.h"
#include "device_model/cache/device_utils.h"
#include "device_model/records/communication.h"
#include "foundation/notification_center.h"

namespace vanyx::beacontest {
namespace {

using testbed::BeaconFault;
using testbed::SimulatedQuickBeacon;
using testbed::SimulatedV1Beacon;

// Given both to the cached record and to the simulated device, which must agree on it.
constexpr const char* kDeviceQuickMac = "c0ffee000001";

// The one outcome of a device operation.
struct DeviceOutcome {
  // Both handlers raise the same counter, so a success followed by a failure shows as 2. They
  // capture this, so the object must outlive the operation it watches.
  std::mutex mutex;
  int calls = 0;
  std::optional<VanyxError> error;
  VanyxSuccessHandler success() {
    return [this] {
      std::lock_guard lock(mutex);
      ++calls;
    };
  }
  VanyxFailureError failure() {
    return [this](const VanyxError& e) {
      std::lock_guard lock(mutex);
      ++calls;
      error = e;
    };
  }
  int count() {
    // Drained before the lock is taken: a queued handler locks the same non-recursive mutex on
    // this thread and would otherwise deadlock.
    testbed::drainMainQueue();
    std::lock_guard lock(mutex);
    return calls;
  }
  // Does not drain the main queue, so call count() first to let a waiting answer arrive.
  std::optional<VanyxError> err() {
    std::lock_guard lock(mutex);
    return error;
  }
};

class BeaconDeviceTest : public BeaconOperationsTest {
 protected:
  BeaconDeviceTest() : BeaconOperationsTest(true) {
    vanyxsdk_registerDeviceModule();
    vanyxsdk_registerBeaconModule();
    v1 = cachedV1("v1a", "A1:B2:C3:D4:E5:F6", kSimV1Key);
    quick = cachedQuick("qa", kSimQuickNode, kSimQuickKey, kDeviceQuickMac);
    for (auto& d : {v1, quick}) {
      d->setDeviceType(kVanyxDeviceTypeBeacon);
      d->setCapability(uint64_t{1} << 21);
      // The beacon channel is the device's only road.
      auto mode = std::make_shared<VanyxSmartCommunicationMode>();
      mode->setType(6);
      auto plan = std::make_shared<VanyxSmartCommunication>();
      plan->setCommunicationModes({mode});
      d->setCommunication(plan);
    }
    cacheNodeRecord();
    // The simulated devices carry the same keys as the records cached above, and the quick one
    // also the same node and MAC. Change both sides together.
    simV1 = SimulatedV1Beacon::create(*air, {kSimV1Mac, kSimV1Key});
    simQuick = SimulatedQuickBeacon::create(*air, {kSimQuickNode, kSimQuickKey, kSimHomeBeaconKey, 1, kDeviceQuickMac});
  }
  static std::shared_ptr<VanyxSmartDevice> kit(const std::string& devId) {
    return VanyxSmartBeaconDevice::deviceWithDeviceId(devId);
  }
  static VanyxDeviceConnectParams params(int64_t type, int64_t timeoutMs) {
    VanyxDeviceConnectParams p;
    p.connectType = type;
    p.setConnectTimeoutMills(timeoutMs);
    return p;
  }
  // Cache writes finish in the background, so they are awaited before the record is read. A
  // missing record gives a null value, which equals no expected dictionary and so fails the
  // comparison.
  Value localDps(const std::string& devId) {
    testbed::waitForCoreCacheWrites();
    testbed::drainMainQueue();
    auto record = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
    return record ? record->dps() : Value();
  }

  std::shared_ptr<VanyxSmartDeviceModel> v1, quick;
  std::shared_ptr<SimulatedV1Beacon> simV1;
  std::shared_ptr<SimulatedQuickBeacon> simQuick;
};

TEST_F(BeaconDeviceTest, TheDeviceLayerFindsTheBeaconObjectAndPublishesThroughThePipeline) {
  EXPECT_TRUE(VanyxSmartBeaconDevice::canHandleMessage(13));
  EXPECT_FALSE(VanyxSmartBeaconDevice::canHandleMessage(12));
  EXPECT_EQ(kit(""), nullptr);
  auto device = VanyxSmartDevice::deviceWithDeviceId("v1a");
  ASSERT_TRUE(device);
  // The device layer returns its general object; the beacon object sits behind it as the batched
  // device. The cast gives null for any other kind.
  ASSERT_TRUE(std::dynamic_pointer_cast<VanyxSmartBeaconDevice>(device->batchedDevice()));

  DeviceOutcome sent;
  device->publishDps(Value{{"1", true}}, sent.success(), sent.failure());
  EXPECT_EQ(localDps("v1a"), (Value{{"1", true}})) << "recorded at once";
  run(4.0);
  ASSERT_EQ(sent.count(), 1);
  EXPECT_FALSE(sent.err());
  // The callback alone would not prove that anything went over the air. One publish must reach the
  // device as exactly one command.
  ASSERT_EQ(simV1->dpCommands().size(), 1u);

  air->setPhoneState(BleManagerState::poweredOff);
  settle();
  DeviceOutcome refused;
  device->publishDps(Value{{"1", false}}, refused.success(), refused.failure());
  run(0.5);
  ASSERT_EQ(refused.count(), 1);
  EXPECT_TRUE(refused.err());
  // The value is still the true of the first publish: the false was refused with the radio off, so
  // unlike the accepted command it leaves the cache untouched.
  EXPECT_EQ(localDps("v1a"), (Value{{"1", true}})) << "a refused command records nothing";
  air->setPhoneState(BleManagerState::poweredOn);
  run(2.1);
}

TEST_F(BeaconDeviceTest, ResetReportsTheDeviceFailureAndRemoveAlwaysSucceeds) {
  DeviceOutcome reset;
  kit("qa")->resetFactory(reset.success(), reset.failure());
  run(3.5);
  ASSERT_EQ(reset.count(), 1);
  EXPECT_FALSE(reset.err());

  // The fault stays set through the remove below, so both calls meet the same silent device: the
  // reset reports a failure, the remove a success.
  simQuick->setFault(BeaconFault::silence);
  DeviceOutcome failed, removed;
  kit("qa")->resetFactory(failed.success(), failed.failure());
  run(4.0);
  ASSERT_EQ(failed.count(), 1);
  ASSERT_TRUE(failed.err());
  EXPECT_EQ(failed.err()->domain, "com.vanyx.modelsubscription");
  EXPECT_EQ(failed.err()->code, 205502);
  EXPECT_EQ(failed.err()->message, "vanyxbeacon delete device failure");
  kit("qa")->remove(removed.success(), removed.failure());
  run(4.0);
  ASSERT_EQ(removed.count(), 1);
  EXPECT_FALSE(removed.err()) << "the device layer removes it in the cloud all the same";

  DeviceOutcome v1Removed;
  kit("v1a")->remove(v1Removed.success(), v1Removed.failure());
  run(3.0);
  EXPECT_EQ(v1Removed.count(), 1);
  // Since remove also succeeds when a device stays silent, its success says nothing about the
  // device. The simulated device's own state shows that the command arrived.
  EXPECT_TRUE(simV1->wasReset());
}

TEST_F(BeaconDeviceTest, EachConnectAttemptEndsOnceByItsFirstEnding) {
  struct Row {
    const char* what;
    int64_t type;
    std::function<void()> arrange;
    double wait;
    std::optional<std::pair<std::string, int64_t>> error;  // none: success
  };
  // Row order matters: the silence set in the third row is never lifted, so rows that need an
  // answer come before it. Both failures carry code 101, and the wait helps tell them apart: the
  // silent device must fail within 6 s, before the 10 s time-out, while type 2 ends only once that
  // has passed.
  const Row rows[] = {
      {"type 1, the device answers the ping", 1, [] {}, 3.5, std::nullopt},
      {"type 0, no gateway: the local check", 0, [] {}, 3.5, std::nullopt},
      {"type 1, a silent device", 1, [&] { simV1->setFault(BeaconFault::silence); }, 6.0,
       std::make_pair(std::string(VanyxBeaconErrorDomain), int64_t{101})},
      {"type 2 without a gateway: the time-out", 2, [] {}, 10.5, std::make_pair(std::string("com.ble.www"), int64_t{101})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    row.arrange();
    auto device = kit("v1a");
    DeviceOutcome outcome;
    device->connectDeviceWithParams(params(row.type, 10000), outcome.success(), outcome.failure());
    run(row.wait);
    ASSERT_EQ(outcome.count(), 1);
    if (!row.error) {
      EXPECT_FALSE(outcome.err());
    } else {
      ASSERT_TRUE(outcome.err());
      EXPECT_EQ(outcome.err()->domain, row.error->first);
      EXPECT_EQ(outcome.err()->code, row.error->second);
    }
    // Moves the clock past the attempt's 10 s time-out whatever ended it. The first row reaches
    // 14.5 s, so a timer left running after its success would show as a second call.
    run(11.0);
    EXPECT_EQ(outcome.count(), 1) << "no second ending";
  }
}

// The attempts share one device object, so each must have ended before the next block begins; a
// new call cancels the one still under way.
TEST_F(BeaconDeviceTest, TheTimeOutAnOnlineUpdateAReplacementAndABadTypeEachEndTheAttempt) {
  auto device = kit("v1a");
  DeviceOutcome timed;
  device->connectDeviceWithParams(params(2, 1500), timed.success(), timed.failure());
  // Brackets the 1500 ms limit: nothing at 1.4 s, the ending by 1.6 s.
  run(1.4);
  EXPECT_EQ(timed.count(), 0);
  run(0.2);
  ASSERT_EQ(timed.count(), 1);
  EXPECT_EQ(timed.err()->message, "VANYX_BLE_TIMEOUT");

  // Type 2 waits for the record to be online and cloud-online: an update showing it only beacon-online fails.
  DeviceOutcome updated;
  device->connectDeviceWithParams(params(2, 10000), updated.success(), updated.failure());
  NotificationCenter::defaultCenter().post(kNotificationDeviceOnlineUpdate, Value{{"gwId", "someone-else"}});
  EXPECT_EQ(updated.count(), 0) << "another device's update is ignored";
  // The clock is not moved between the connect call and this check, so the ending comes from the
  // update and not from the 10 s time-out.
  VanyxBeaconOnlineStatus::sharedInstance().updateBeaconOnlineStatusWithDevId("v1a", true);
  testbed::drainMainQueue();
  ASSERT_EQ(updated.count(), 1);
  ASSERT_TRUE(updated.err());
  EXPECT_EQ(updated.err()->message, "beacon offline");

  DeviceOutcome first, second;
  device->connectDeviceWithParams(params(2, 10000), first.success(), first.failure());
  device->connectDeviceWithParams(params(1, 10000), second.success(), second.failure());
  // The replaced attempt ends during the second call, before any time passes. The newer one then
  // goes on undisturbed and succeeds through the device's answer.
  ASSERT_EQ(first.count(), 1);
  EXPECT_EQ(first.err()->code, VanyxBeaconErrorTaskCancelled) << "replaced by the newer call";
  run(3.5);
  ASSERT_EQ(second.count(), 1);
  EXPECT_FALSE(second.err());

  DeviceOutcome bad;
  // A type outside those handled is refused during the call itself. The 2 s run afterwards passes
  // the 1000 ms limit, which shows that no time-out is left to report a second ending.
  device->connectDeviceWithParams(params(7, 1000), bad.success(), bad.failure());
  ASSERT_EQ(bad.count(), 1);
  EXPECT_EQ(bad.err()->code, 1);
  EXPECT_EQ(bad.err()->message, "Invalid connect type");
  run(2.0);
  EXPECT_EQ(bad.count(), 1);
}

}  // namespace
}  // namespace vanyx::beacontest
