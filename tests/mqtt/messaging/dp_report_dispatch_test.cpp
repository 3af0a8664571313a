// DP reports (protocol 4) through the dispatcher: report times, acceptance by protocol version, the BLE gate
// and the sub-device DPs held until their device is added.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "device_model/cache/device_utils.h"
#include "foundation/clock.h"
#include "messaging_test_support.h"

namespace vanyx::msgtest {
namespace {

constexpr const char* kDev = "vdev1";
const std::string kIn = "smart/mb/in/vdev1";

class DpReportDispatchTest : public MessagingTest {
 protected:
  // Records the option codes of reports that were not applied.
  void recordFailures() {
    VanyxMessageHandleService::hooks().dpBuriedReportFail = [this](const std::string& devId,
                                                                   const std::optional<std::string>&, const Value&,
                                                                   const VanyxError& error) {
      std::lock_guard<std::mutex> lock(m);
      failures.emplace_back(devId, error.userInfo.value(std::string(VanyxErrorDpEventOptCodeKey), int64_t{0}));
    };
  }
  std::vector<std::pair<std::string, int64_t>> takeFailures() {
    std::lock_guard<std::mutex> lock(m);
    return std::exchange(failures, {});
  }
  std::vector<Posted> dpUpdates() { return NotificationRecorder::named(recorder.take(), kNotificationDeviceDpsUpdate); }

  std::mutex m;
  std::vector<std::pair<std::string, int64_t>> failures;
};

TEST_F(DpReportDispatchTest, ReportTimesBecomeMillisecondsAndReachTheFunnelTaggedCloud) {
  struct Case {
    const char* what;
    Value body;
    double messageTime;
    Value expectedTimes;
  };
  const Case cases[] = {
      {"message time in ms (2.1-2.3)", Value{{"dps", {{"1", true}}}}, 1700000000000.0, Value{{"1", 1700000000000.0}}},
      {"message time in s (2.0)", Value{{"dps", {{"1", true}}}}, 1700000001.0, Value{{"1", 1700000001000.0}}},
      {"ten-digit dpsTime wins", Value{{"dps", {{"1", true}}}, {"dpsTime", 1700000002}}, 1700000000000.0,
       Value{{"1", 1700000002000.0}}},
      {"thirteen-digit dpsTime text", Value{{"dps", {{"1", true}, {"2", 5}}}, {"dpsTime", "1700000003000"}}, 0,
       Value{{"1", 1700000003000.0}, {"2", 1700000003000.0}}},
      {"per-DP t", Value{{"dps", {{"1", true}}}, {"t", {{"1", 1700000004}}}}, 0, Value{{"1", 1700000004000.0}}},
      {"plain t gives no times", Value{{"dps", {{"1", true}}}, {"t", 1700000005}}, 1700000000000.0, Value::object()},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string id = "tdev" + std::to_string(i++);
    addDevice(DeviceSpec(id).with_pv(2.3));
    receive(makeMessage(id, 4, c.body, -1, 0, c.messageTime), "smart/mb/in/" + id);
    const auto updates = dpUpdates();
    ASSERT_EQ(updates.size(), 1u) << c.what;
    EXPECT_EQ(updates[0].object["tag"], "cloud") << c.what;
    EXPECT_EQ(updates[0].object["devId"], id) << c.what;
    EXPECT_EQ(updates[0].object["dpsTime"], c.expectedTimes) << c.what;
  }
}

TEST_F(DpReportDispatchTest, FixReportTimeTellsSecondsFromMilliseconds) {
  ManualClock clock;
  const double now = Clock::wallSecondsSince1970() * 1000.0;
  EXPECT_EQ(VanyxMessageHandleService::fixReportTime(1700000000), 1700000000000.0);
  EXPECT_EQ(VanyxMessageHandleService::fixReportTime(1700000000123.0), 1700000000123.0);
  EXPECT_EQ(VanyxMessageHandleService::fixReportTime(0), now);
  EXPECT_EQ(VanyxMessageHandleService::fixReportTime(170000000012.0), now);  // 12 digits
}

TEST_F(DpReportDispatchTest, EmptyOrMissingDpsIsDroppedWithoutGeneralNotice) {
  addDevice(DeviceSpec(kDev));
  for (const Value& body : {Value{{"dps", Value::object()}}, Value{{"x", 1}}, Value("text")}) {
    receive(makeMessage(kDev, 4, body, 7, 9), kIn);
    const auto posted = recorder.take();
    EXPECT_TRUE(NotificationRecorder::named(posted, kNotificationMQTTMessage).empty()) << body.dump();
    EXPECT_TRUE(NotificationRecorder::named(posted, kNotificationDeviceDpsUpdate).empty()) << body.dump();
  }
}

TEST_F(DpReportDispatchTest, ReplayedFrameFromVersion22IsRefusedWithOptCode203) {
  recordFailures();
  addDevice(DeviceSpec(kDev).with_pv(2.2));
  const Value body{{"dps", {{"1", true}}}};
  receive(makeMessage(kDev, 4, body, 41, 77, 1700000000000.0), kIn);
  receive(makeMessage(kDev, 4, body, 41, 77, 1700000000000.0), kIn);  // the same frame again
  receive(makeMessage(kDev, 4, Value{{"dps", {{"1", false}}}}, 42, 77, 1700000001000.0), kIn);
  const auto posted = recorder.take();
  EXPECT_EQ(NotificationRecorder::named(posted, kNotificationDeviceDpsUpdate).size(), 2u);
  EXPECT_EQ(NotificationRecorder::named(posted, kNotificationMQTTMessage).size(), 3u);  // still posted
  EXPECT_EQ(takeFailures(), (std::vector<std::pair<std::string, int64_t>>{{kDev, 203}}));
  EXPECT_EQ(cache().getDeviceInfoWithDevId(kDev)->dps()["1"], false);
}

TEST_F(DpReportDispatchTest, DuplicateBelowVersion22IsDroppedWithinTheWindow) {
  recordFailures();
  ManualClock clock;
  VanyxCommandFilterService::sharedInstance().resetForTesting();
  addDevice(DeviceSpec(kDev).with_pv(2.1));
  const Value body{{"dps", {{"1", true}}}};
  receive(makeMessage(kDev, 4, body, 5, 0, 1700000000000.0), kIn);
  receive(makeMessage(kDev, 4, body, 5, 0, 1700000000000.0), kIn);
  receive(makeMessage(kDev, 4, body, 0, 0, 1700000000000.0), kIn);  // 0 is never a repeat
  receive(makeMessage(kDev, 4, body, 0, 0, 1700000000000.0), kIn);
  EXPECT_EQ(dpUpdates().size(), 3u);
  EXPECT_EQ(takeFailures(), (std::vector<std::pair<std::string, int64_t>>{{kDev, 203}}));
  // Quiet for more than 10 s (two heartbeats later): the number is heard again.
  clock.advanceSeconds(16);
  receive(makeMessage(kDev, 4, body, 5, 0, 1700000000000.0), kIn);
  EXPECT_EQ(dpUpdates().size(), 1u);
}

TEST_F(DpReportDispatchTest, ReportWithoutSequenceIsLeftToAnOpenLanSession) {
  addDevice(DeviceSpec(kDev).with_pv(2.1));
  VanyxMessageHandleService::hooks().hasTcp = [](const std::string& id) { return id == kDev; };
  receive(makeMessage(kDev, 4, Value{{"dps", {{"1", true}}}}, -1), kIn);
  const auto posted = recorder.take();
  EXPECT_TRUE(NotificationRecorder::named(posted, kNotificationDeviceDpsUpdate).empty());
  EXPECT_EQ(NotificationRecorder::named(posted, kNotificationMQTTMessage).size(), 1u);
}

TEST_F(DpReportDispatchTest, BleGateDropsReportsOfDevicesReachedOverBle) {
  recordFailures();
  bool bleOnline = false;
  VanyxMessageHandleService::hooks().bleOnlineStatus = [&bleOnline](const VanyxSmartDeviceModel&) { return bleOnline; };
  auto bleFirst = [](const std::shared_ptr<VanyxSmartDeviceModel>& model) {
    auto communication = std::make_shared<VanyxSmartCommunication>(*model->communication());
    auto mode = std::make_shared<VanyxSmartCommunicationMode>();
    mode->setType(3);
    communication->setCommunicationModes({mode});
    model->setCommunication(communication);
  };
  // A BLE device with its own Wi-Fi link (capability bit 0), reached over BLE first.
  auto ble = addDevice(DeviceSpec("ble1").with_pv(2.1).with_deviceType(1).with_capability(1));
  bleFirst(ble);
  ble->setIsOnline(true);
  // A plain BLE-only device (capability exactly 1024).
  addDevice(DeviceSpec("ble2").with_pv(2.1).with_deviceType(1).with_capability(1024));
  const Value body{{"dps", {{"1", true}}}};

  struct Case {
    const char* what;
    const char* devId;
    bool bleOnline;
    bool cloudOnline;
    bool applied;
    std::vector<std::pair<std::string, int64_t>> failures;
  };
  const Case cases[] = {
      {"gated, not cloud-online", "ble1", false, false, false, {{"ble1", 204}}},
      {"gated, cloud-online, BLE online", "ble1", true, true, false, {{"ble1", 204}}},
      {"gated, cloud-online, BLE offline", "ble1", false, true, true, {}},
      {"BLE-only device online over BLE: silent drop", "ble2", true, true, false, {}},
      {"BLE-only device offline over BLE", "ble2", false, true, true, {}},
  };
  int64_t s = 1;
  for (const auto& c : cases) {
    bleOnline = c.bleOnline;
    ble->setIsOnline(c.cloudOnline);
    receive(makeMessage(c.devId, 4, body, s++), std::string("smart/mb/in/") + c.devId);
    const auto posted = recorder.take();
    EXPECT_EQ(NotificationRecorder::named(posted, kNotificationDeviceDpsUpdate).size(), c.applied ? 1u : 0u) << c.what;
    EXPECT_EQ(NotificationRecorder::named(posted, kNotificationMQTTMessage).size(), c.applied ? 1u : 0u) << c.what;
    EXPECT_EQ(takeFailures(), c.failures) << c.what;
  }
}

TEST_F(DpReportDispatchTest, SubDeviceDpsAreHeldUntilProtocol33AddsTheDevice) {
  addDevice(DeviceSpec("gw1").with_pv(2.2));
  const Value report{{"cid", "n7"}, {"dps", {{"1", true}}}, {"t", {{"1", 1700000000}}}};
  receive(makeMessage("gw1", 4, report, 3, 11), "smart/mb/in/gw1");
  receive(makeMessage("gw1", 4, Value{{"cid", "n7"}, {"dps", {{"2", 9}}}, {"t", {{"2", 1700000001}}}}, 4, 11),
          "smart/mb/in/gw1");
  EXPECT_TRUE(NotificationRecorder::named(recorder.take(), kNotificationMQTTMessage).empty());
  auto held = service().dpsModelWithNode("gw1-n7");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->dps, (Value{{"1", true}, {"2", 9}}));

  // The cloud brings the sub-device when the gateway announces it.
  auto sub = makeDevice(DeviceSpec("sub7").with_nodeId("n7").with_parentId("gw1"));
  VanyxMessageHandleService::hooks().getGatewaySubDeviceInfoWithGwId =
      [sub](const std::string& gwId, const std::string& devId, VanyxDeviceModelSuccess success, VanyxFailureError) {
        EXPECT_EQ(gwId, "gw1");
        EXPECT_EQ(devId, "sub7");
        VanyxCoreCacheService::sharedInstance().addDeviceModel(sub);
        settleCache();
        success(sub);
      };
  receive(makeMessage("gw1", 33, Value{{"devId", "sub7"}}, -1, 0, 0, "add"), "smart/mb/in/gw1");
  EXPECT_EQ(sub->dps(), (Value{{"1", true}, {"2", 9}}));
  EXPECT_EQ(sub->dpsTime(), (Value{{"1", 1700000000000.0}, {"2", 1700000001000.0}}));
  EXPECT_FALSE(service().dpsModelWithNode("gw1-n7"));
  const auto posted = recorder.take();
  EXPECT_EQ(NotificationRecorder::named(posted, kNotificationZigbeeAddDevice).size(), 1u);
  EXPECT_EQ(NotificationRecorder::named(posted, kNotificationMQTTMessage).size(), 1u);

  // Later reports of the node go straight to the device.
  receive(makeMessage("gw1", 4, Value{{"cid", "n7"}, {"dps", {{"1", false}}}}, 5, 11, 1700000002000.0),
          "smart/mb/in/gw1");
  EXPECT_EQ(sub->dps()["1"], false);
}

// A gateway names a vendor mesh node in hex while the node's record keeps its id in decimal: node 10 is "0a"
// to the gateway and "10" in the record, and the gateway's "10" is node 16. Held DPs, reports and roaming
// reports of "0a" reach the record of node 10; a report of "10" is held for node 16 and never lands on it.
TEST_F(DpReportDispatchTest, AGatewaysHexNodeIdFindsTheVendorMeshRecordOfThatNode) {
  addDevice(DeviceSpec("gw1").with_pv(2.2));
  int64_t s = 3;
  auto report = [&](const char* cid, int value) {
    ++s;
    receive(makeMessage("gw1", 4, Value{{"cid", cid}, {"dps", {{"1", value}}}}, s, 11, 1700000000000.0 + s),
            "smart/mb/in/gw1");
  };
  report("0a", 1);
  ASSERT_TRUE(service().dpsModelWithNode("gw1-0a"));

  auto node10 = makeDevice(DeviceSpec("vm10").with_deviceType(6).with_nodeId("10").with_parentId("gw1"));
  VanyxMessageHandleService::hooks().getGatewaySubDeviceInfoWithGwId =
      [node10](const std::string&, const std::string&, VanyxDeviceModelSuccess success, VanyxFailureError) {
        VanyxCoreCacheService::sharedInstance().addDeviceModel(node10);
        settleCache();
        success(node10);
      };
  receive(makeMessage("gw1", 33, Value{{"devId", "vm10"}}, -1, 0, 0, "add"), "smart/mb/in/gw1");
  EXPECT_EQ(node10->dps().value("1", Value()), 1) << "the DPs held for the gateway's id of the node";
  EXPECT_FALSE(service().dpsModelWithNode("gw1-0a"));

  struct Row {
    const char* cid;
    bool lands;
  };
  int value = 2;
  for (const Row row : {Row{"0a", true}, Row{"roam_0a", true}, Row{"10", false}}) {
    SCOPED_TRACE(row.cid);
    report(row.cid, value);
    EXPECT_EQ(node10->dps().value("1", Value()), row.lands ? value : value - 1);
    if (row.lands) ++value;
  }
  EXPECT_TRUE(service().dpsModelWithNode("gw1-10")) << "held for node 16";
}

TEST_F(DpReportDispatchTest, GroupReportGoesToTheGroupWithTheMatchingLocalId) {
  auto group = std::make_shared<VanyxSmartGroupModel>();
  group->setGroupId("501");
  group->setType(4);
  group->setLocalId("1a");
  group->setDps(Value::object());
  cache().addGroupModel(group);
  settleCache();
  addDevice(DeviceSpec("gw1").with_pv(2.2));
  receive(makeMessage("gw1", 4, Value{{"cid", "x"}, {"ctype", 2}, {"mbid", "001A"}, {"dps", {{"1", true}}}}, 9, 1),
          "smart/mb/in/gw1");
  EXPECT_EQ(group->dps(), (Value{{"1", true}}));
  const auto posted = recorder.take();
  EXPECT_EQ(NotificationRecorder::named(posted, kNotificationGroupDpsUpdate).size(), 1u);
  EXPECT_TRUE(NotificationRecorder::named(posted, kNotificationMQTTMessage).empty());
}

}  // namespace
}  // namespace vanyx::msgtest
