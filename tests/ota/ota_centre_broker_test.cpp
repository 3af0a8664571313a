// The update centre over the broker: a BLE sub-device leaves its gateway (protocol 28 "DISCONNECT") before
// its transfer and rejoins it ("CONNECT") afterwards, also after a failed transfer, and a message that cannot
// be sent ends the update with 5007; a Wi-Fi update suspended by a signal warning goes on with YES on the
// same task, and NO drops it; the Wi-Fi task confirms every queued firmware and the update ends without
// status 3.
#include <gtest/gtest.h>

#include "device/smart_device.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/core_cache_service.h"
#include "ota/firmware_kit.h"
#include "ota/ota_broker_support.h"
#include "ota/ota_center.h"
#include "ota/ota_excutor.h"
#include "platform/http/http_session.h"
#include "sdk/user_notifications.h"
#include "testbed/cloud/firmware_files.h"
#include "testbed/mqtt_device/simulated_gateway.h"

namespace vanyx::otatest {
namespace {

// Collects the statuses a device object's delegate receives, so that a test thread can wait on
// them. Deliveries append under the mutex; readers get a copy and never hold a reference into the
// vector while it may still grow.
class CentreStatusLog : public VanyxSmartDeviceDelegate {
 public:
  void otaUpdateStatusChanged(VanyxSmartDevice&, const VanyxSmartFirmwareUpgradeStatusModel& m) override {
    std::lock_guard lock(mutex_);
    statuses_.push_back(m);
  }
  std::vector<VanyxSmartFirmwareUpgradeStatusModel> statuses() {
    // The drain comes before the lock: a delivery that runs during it takes the same non-recursive
    // mutex, so draining with the lock held could wait for itself.
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  // Looks through the whole log, not just its end, so a status left from an earlier update
  // satisfies it at once. A test that runs two updates needs a new log from watch() to tell them
  // apart. Returns false when the wait runs out.
  bool waitFor(uint64_t status) {
    return testbed::waitUntil([&] {
      for (const auto& s : statuses()) {
        if (s.upgradeStatus == status) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::vector<VanyxSmartFirmwareUpgradeStatusModel> statuses_;
};

class OtaCentreBrokerTest : public OtaBrokerTest {
 protected:
  void SetUp() override {
    OtaBrokerTest::SetUp();
    VanyxOTACenter::sharedInstance().resetForTesting();
    files.configureSdk();
    files.addFile("fw.bin", Bytes(32 * 1024, 0x3c));
  }
  void TearDown() override {
    // The device objects are released on the main queue, where watch() made them, and the sync has
    // finished before the centre is reset. The base TearDown goes last because it ends the session
    // all of this runs on.
    mainQueue()->sync([&] { watchers.clear(); });
    VanyxOTACenter::sharedInstance().resetForTesting();
    testbed::drainMainQueue();
    VanyxResetDeviceClassesForTesting();
    OtaBrokerTest::TearDown();
  }
  // Puts a new, empty log on a device object and keeps that object in `watchers`; the local
  // pointer alone would let go of it at the end of the block.
  std::shared_ptr<CentreStatusLog> watch(const std::string& devId) {
    auto log = std::make_shared<CentreStatusLog>();
    mainQueue()->sync([&] {
      auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
      device->setDelegate(log);
      watchers.push_back(device);
    });
    return log;
  }
  // Makes one firmware per type, in the given order, all pointing at the same served file. The
  // order here is not a promise about the order of transfer.
  VanyxFirmwareUpgradeModelList list(std::vector<int64_t> types) {
    VanyxFirmwareUpgradeModelList out;
    for (int64_t t : types) out.push_back(VanyxSmartFirmwareUpgradeModel::modelWithJSON(files.record("fw.bin", t)));
    return out;
  }
  // The gateway control messages (protocol 28) the gateway received, by "type".
  static std::vector<std::string> controls(const testbed::SimulatedMqttDevice& gateway) {
    std::vector<std::string> out;
    for (const auto& c : gateway.commands()) {
      // A control message without a "type" becomes an empty string instead of being skipped, so it
      // shows up as a mismatch when a test compares the list.
      if (c.protocol == 28) out.push_back(c.data["data"].value("type", ""));
    }
    return out;
  }
  void cacheBleSub() {
    cacheDevice("gw-1");
    // The link is "gw-1", so cacheDevice does not wait for an in-topic of the sub-device's own.
    // The edit runs after the defaults are set, which is how capability 1024 replaces the 1 of the
    // JSON.
    cacheDevice(
        "sub-ble",
        [](VanyxSmartDeviceModel& m) {
          m.setParentId("gw-1");
          m.setNodeId("n7");
          m.setDeviceType(1);
          m.setCapability(1024);
        },
        "gw-1");
    world.setGatewayCapability("gw-1", 0);  // the gateway does not update it itself
  }

  testbed::FirmwareFiles files;
  std::vector<std::shared_ptr<VanyxSmartDevice>> watchers;
};

TEST_F(OtaCentreBrokerTest, ABleSubDeviceLeavesItsGatewayAndRejoinsItAfterSuccessOrFailure) {
  auto gateway = simulatedDevice("gw-1");
  cacheBleSub();
  auto kit = registerFirmwareKit({1});
  auto log = watch("sub-ble");
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failed transfer" : "transfer done");
    kit->send = fail ? FirmwareKitScript::Send::Fail : FirmwareKitScript::Send::Succeed;
    // The gateway keeps its commands over both rounds, so the comparison starts at this offset. In
    // the first round `before` is 0 and entries 0 and 1 are compared; in the second it is 2, the
    // wait is for 4 entries, and 2 and 3 are compared.
    const size_t before = controls(*gateway).size();
    VanyxOTACenter::sharedInstance().startFirmwareUpdate("sub-ble", list({1}));
    ASSERT_TRUE(log->waitFor(fail ? 4 : 3));
    // The end status does not show that the rejoin message has reached the gateway yet, hence a
    // wait of its own.
    ASSERT_TRUE(testbed::waitUntil([&] { return controls(*gateway).size() >= before + 2; }));
    auto sent = controls(*gateway);
    EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()),
              (std::vector<std::string>{"DISCONNECT", "CONNECT"}));
    for (const auto& c : gateway->commands()) {
      if (c.protocol == 28) {
        EXPECT_EQ(c.data["code"], 100);
        EXPECT_EQ(c.data["data"]["nodeId"], Value::array({"n7"}));
      }
    }
    log = watch("sub-ble");  // a fresh log for the next round
  }
}

// Stops an update of two firmwares in the gap between them, where the executor is registered but
// has no task, and shows that another BLE device is still refused there.
TEST_F(OtaCentreBrokerTest, TheTransferSlotStaysTakenBetweenFirmwares) {
  auto gateway = simulatedDevice("gw-1");
  cacheBleSub();
  cacheDevice("ble-x", [](VanyxSmartDeviceModel& m) {
    m.setDeviceType(1);
    m.setCapability(1024);
  });
  auto kit = registerFirmwareKit({1});
  kit->send = FirmwareKitScript::Send::Silent;
  auto sub = watch("sub-ble");
  auto other = watch("ble-x");
  auto& centre = VanyxOTACenter::sharedInstance();
  constexpr const char* kCapabilityApi = "vanyx.m.device.ext.prop.batch.get";
  centre.startFirmwareUpdate("sub-ble", list({1, 9}));
  ASSERT_TRUE(testbed::waitUntil([&] { return kit->sends() == 1; }));
  // The next firmware's method query waits on the cloud: the update is between its firmwares.
  const size_t asked = fixture.cloud().callsTo(kCapabilityApi).size();
  fixture.cloud().hold(kCapabilityApi);
  kit->finishSilentSend(true);
  ASSERT_TRUE(testbed::waitUntil([&] { return fixture.cloud().callsTo(kCapabilityApi).size() > asked; }));
  ASSERT_TRUE(centre.getExcutor("sub-ble"));
  // Proves that the update is in the gap: with a task still present, the refusal below would only
  // show the plain case of a running transfer.
  EXPECT_FALSE(centre.getExcutor("sub-ble")->task());

  centre.startFirmwareUpdate("ble-x", list({1}));
  ASSERT_TRUE(other->waitFor(4));
  ASSERT_TRUE(other->statuses().back().error);
  EXPECT_EQ(other->statuses().back().error->code, 5002);
  fixture.cloud().releaseHeld();
  ASSERT_TRUE(testbed::waitUntil([&] { return kit->sends() == 2; }));
  EXPECT_EQ(kit->sends(), 2u);  // ble-x sent nothing
}

TEST_F(OtaCentreBrokerTest, AGatewayMessageThatCannotBeSentEndsWith5007) {
  cacheBleSub();
  auto kit = registerFirmwareKit({1});
  auto log = watch("sub-ble");
  broker->stop();
  // Waits until the channel itself has noticed the loss; a start made sooner could still find it
  // connected. The devices are cached before the stop because caching the gateway waits for a
  // subscription.
  ASSERT_TRUE(testbed::waitUntil([] { return !VanyxSmartMQTTChannel::sharedInstance().isConnected(); }));
  VanyxOTACenter::sharedInstance().startFirmwareUpdate("sub-ble", list({1}));
  ASSERT_TRUE(log->waitFor(4));
  auto end = log->statuses().back();
  ASSERT_TRUE(end.error);
  EXPECT_EQ(end.error->code, 5007);
  // The gateway message comes before the kit's work, so its failure ends the update with nothing
  // prepared.
  EXPECT_EQ(kit->prepares(), 0);
  EXPECT_FALSE(VanyxOTACenter::sharedInstance().getExcutor("sub-ble"));
  broker->restart();
}

class CentreWifiTest : public OtaCentreBrokerTest {
 protected:
  void SetUp() override {
    OtaCentreBrokerTest::SetUp();
    device = simulatedDevice("wifi-1");
    signal = std::make_unique<testbed::SimulatedSignalResponder>(*device);
    signal->setSignal(-80);
    cacheDevice("wifi-1");
    // The simulated signal of -80 is below this limit of -60, so an update of "wifi-1" stops at
    // the warning with 5005 until it is answered.
    world.setRssiLimit("wifi-1", Value{{"supported", true}, {"value", -60}});
    world.setFirmwares("wifi-1", Value::array({files.record("fw.bin", 0), files.record("fw.bin", 9)}));
  }
  void TearDown() override {
    // The responder was built on the device and the device on the broker, so they go in that
    // order, before the base TearDown.
    signal.reset();
    device.reset();
    OtaCentreBrokerTest::TearDown();
  }
  size_t confirms() { return fixture.cloud().callsTo("m.vanyx.firmware.upgrade.confirm").size(); }
  std::unique_ptr<testbed::SimulatedMqttDevice> device;
  std::unique_ptr<testbed::SimulatedSignalResponder> signal;
};

TEST_F(CentreWifiTest, AWarningAnsweredYesGoesOnWithTheSameTaskAndConfirmsEveryQueuedFirmware) {
  auto log = watch("wifi-1");
  auto& centre = VanyxOTACenter::sharedInstance();
  centre.startFirmwareUpdate("wifi-1", list({0, 9}));
  // The warning arrives as a failed status, yet the executor stays registered and suspended,
  // unlike after a 5002 or 5007. The cloud has been asked to confirm nothing so far.
  ASSERT_TRUE(log->waitFor(4));
  ASSERT_TRUE(log->statuses().back().error);
  EXPECT_EQ(log->statuses().back().error->code, 5005);
  auto excutor = centre.getExcutor("wifi-1");
  ASSERT_TRUE(excutor);
  EXPECT_TRUE(excutor->isSuspend());
  EXPECT_EQ(confirms(), 0u);

  centre.confirmWarningUpgradeTask("wifi-1", true);
  centre.confirmWarningUpgradeTask("wifi-1", true);  // not suspended any more: only logged
  ASSERT_TRUE(testbed::waitUntil([&] { return !centre.getExcutor("wifi-1"); }));
  // Waiting for idle HTTP gives a second confirmation, if the repeated YES had caused one, time to
  // be counted below.
  ASSERT_TRUE(testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }));
  EXPECT_EQ(confirms(), 1u);
  auto call = fixture.cloud().callsTo("m.vanyx.firmware.upgrade.confirm")[0];
  EXPECT_EQ(call.postData.value("types", ""), "0,9");  // every queued firmware at once
  size_t preparing = 0;
  for (const auto& s : log->statuses()) {
    EXPECT_NE(s.upgradeStatus, 3u);  // the device's own pushes tell the rest
    preparing += s.upgradeStatus == 100 ? 1 : 0;
  }
  EXPECT_EQ(preparing, 1u);  // one task, continued: no second one was made

  // What the device does next reaches the delegate from its own reports.
  signal->reportProgress(world, 0, 50);
  ASSERT_TRUE(testbed::waitUntil([&] {
    auto all = log->statuses();
    return !all.empty() && all.back().upgradeStatus == 2 && all.back().progress == 50;
  }));
}

TEST_F(CentreWifiTest, ASuspendedUpdateIsReplacedByANewStartAndDroppedByLogout) {
  auto log = watch("wifi-1");
  auto& centre = VanyxOTACenter::sharedInstance();
  centre.startFirmwareUpdate("wifi-1", list({0}));
  ASSERT_TRUE(log->waitFor(4));
  auto first = centre.getExcutor("wifi-1");
  // Holding `first` keeps the old executor alive, so the pointer comparison below cannot be fooled
  // by a new one at the same address.
  ASSERT_TRUE(first && first->isSuspend());
  auto firstTask = first->task();

  centre.startFirmwareUpdate("wifi-1", list({0}));
  // The new executor meets the same weak signal and is suspended in its turn. That it replaced the
  // old one at all is what sets a suspended update apart from a running transfer, which a second
  // start leaves alone.
  ASSERT_TRUE(testbed::waitUntil([&] {
    auto now = centre.getExcutor("wifi-1");
    return now && now != first && now->isSuspend();
  }));
  EXPECT_TRUE(firstTask->isStopped());
  EXPECT_EQ(centre.excutors().size(), 1u);

  // Taken before the logout, since the registry no longer leads to the task afterwards.
  auto secondTask = centre.getExcutor("wifi-1")->task();
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationLogout);
  testbed::drainMainQueue();
  EXPECT_TRUE(centre.excutors().empty());
  EXPECT_TRUE(secondTask->isStopped());
  centre.confirmWarningUpgradeTask("wifi-1", true);  // nothing left to answer
  testbed::drainMainQueue();
  ASSERT_TRUE(testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }));
  EXPECT_EQ(confirms(), 0u);
}

TEST_F(CentreWifiTest, AWarningAnsweredNoDropsTheUpdate) {
  auto log = watch("wifi-1");
  auto& centre = VanyxOTACenter::sharedInstance();
  centre.startFirmwareUpdate("wifi-1", list({0}));
  ASSERT_TRUE(log->waitFor(4));
  auto task = centre.getExcutor("wifi-1")->task();
  // The number of statuses up to the warning. Answering NO stops the task silently, so the count
  // must be the same at the end.
  const size_t heard = log->statuses().size();
  centre.confirmWarningUpgradeTask("wifi-1", false);
  ASSERT_TRUE(testbed::waitUntil([&] { return !centre.getExcutor("wifi-1"); }));
  EXPECT_TRUE(task->isStopped());
  testbed::drainMainQueue();
  EXPECT_EQ(log->statuses().size(), heard);
  EXPECT_EQ(confirms(), 0u);
}

}  // namespace
}  // namespace vanyx::otatest

namespace vanyx::otatest {
namespace {

// A BLE sub-device that is online over BLE only (online type 4) is not on its gateway: it is not sent off it
// before the transfer, and rejoins it after as every single-BLE sub-device does.
TEST_F(OtaCentreBrokerTest, ABleSubDeviceOnlineOverBleOnlyIsNotSentOffItsGateway) {
  auto gateway = simulatedDevice("gw-1");
  cacheDevice("gw-1");
  cacheDevice(
      "sub-ble",
      [](VanyxSmartDeviceModel& m) {
        m.setParentId("gw-1");
        m.setNodeId("n7");
        m.setDeviceType(1);
        m.setCapability(1024);
        // Undoes the online state that cacheDevice sets, leaving the BLE status below as the one
        // source of being online.
        m.setIsOnline(false);
      },
      "gw-1");
  world.setGatewayCapability("gw-1", 0);
  VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId("sub-ble", true);
  ASSERT_EQ(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("sub-ble")->onlineType(), 4u);
  auto kit = registerFirmwareKit({1});
  auto log = watch("sub-ble");
  VanyxOTACenter::sharedInstance().startFirmwareUpdate("sub-ble", list({1}));
  ASSERT_TRUE(log->waitFor(3));
  // The first control message is enough to wait for: a DISCONNECT would have been sent before the
  // transfer and so would stand ahead of the CONNECT in the list.
  ASSERT_TRUE(testbed::waitUntil([&] { return !controls(*gateway).empty(); }));
  EXPECT_EQ(kit->sends(), 1u);
  EXPECT_EQ(controls(*gateway), std::vector<std::string>{"CONNECT"});
  // The BLE status lives in a shared instance, so it is put back for the tests that follow.
  VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId("sub-ble", false);
}

}  // namespace
}  // namespace vanyx::otatest
