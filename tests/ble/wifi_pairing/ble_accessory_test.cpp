// Accessories of a BLE main device against a simulated main device and the test cloud: the report's online
// and offline flags, DP queries one at a time (the next after an answer or 10 s), the version reports, and
// the set-net of not-activated accessories with each verdict of the main device, the cloud's refusal, a node
// id the main device cannot be given, a silent main device held for 30 s, the reset of half-made records and
// the notifications.
#include <map>

#include "ble_sub_device_fixture.h"

#include "ble/wifi_pairing/sub_devices/fitting_service.h"
#include "ble/wifi_pairing/sub_devices/set_net_request_manager.h"
#include "ble/wifi_pairing/sub_devices/sub_devices_module.h"
#include "device_model/cache/ble_online_status.h"

namespace vanyx::subdevicetest {
namespace {

constexpr const char* kMainDevId = "vdevaccmain000000001";

class BleAccessoryTest : public BleSubDeviceTest {
 protected:
  void SetUp() override {
    BleSubDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    testbed::SubDeviceHostBehaviour behaviour;
    behaviour.dpQueryAnswer = std::nullopt;  // silent until a test says otherwise
    main = pairedHost(hostKeys("accmainuuid000000001", kMainDevId), behaviour);
  }
  testbed::SubDeviceHostBehaviour behaviour(const std::function<void(testbed::SubDeviceHostBehaviour&)>& change) {
    auto b = main->behaviour();
    change(b);
    main->setBehaviour(b);
    return b;
  }
  testbed::SubDeviceRecord record(const std::string& uuid, uint16_t shortId, uint8_t status = 1, Bytes firmware = {}) {
    testbed::SubDeviceRecord r;
    r.uuid = uuid;
    r.shortId = shortId;
    r.status = status;
    r.firmware = std::move(firmware);
    r.encryptedType = 2;
    r.encryptedData = Bytes{0xE1, 0xE2};
    return r;
  }
  std::shared_ptr<testbed::SubDeviceHostBleDevice> main;
};

TEST_F(BleAccessoryTest, ReportSetsFlagsQueriesOneAtATimeAndReportsVersions) {
  linkedDevice("vdevacc0000000000001", "accuuid0000000001", kMainDevId, "1a2b", 0);
  linkedDevice("vdevacc0000000000002", "accuuid0000000002", kMainDevId, "3c4d", 0);
  linkedDevice("vdevacc0000000000003", "accuuid0000000003", kMainDevId, "0007", 0);
  // The same short id under another main device is not this one's accessory.
  linkedDevice("vdevacc0000000000009", "accuuid0000000009", "vdevothermain0000001", "5e6f", 0);
  VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId("vdevacc0000000000003", true);
  main->sendSubDeviceReport({0x01}, {record("accuuid0000000001", 0x1A2B, 1, {1, 2, 3, 4, 5, 6, 7}),
                                     record("accuuid0000000002", 0x3C4D), record("accuuid0000000003", 0x0007, 0),
                                     record("accuuid0000000009", 0x5E6F, 0)});
  ASSERT_TRUE(pacedUntil([&] { return main->dpQueries().size() == 1; }));
  EXPECT_EQ(bleEntry("vdevacc0000000000001").value("isOnline", false), true);
  EXPECT_EQ(bleEntry("vdevacc0000000000002").value("isOnline", false), true);
  EXPECT_EQ(bleEntry("vdevacc0000000000003").value("isOnline", true), false);
  EXPECT_EQ(bleEntry("vdevacc0000000000009").value("isOnline", false), false);
  // The first query is addressed to the first accessory; the silent main device holds the next for 10 s.
  auto first = main->dpQueries()[0];
  EXPECT_TRUE(first.wellFormed);
  EXPECT_EQ(first.target, 0x01);
  EXPECT_EQ(first.nodeId, (Bytes{0x1A, 0x2B}));
  advance(9.4);
  EXPECT_EQ(main->dpQueries().size(), 1u);
  advance(0.2);
  ASSERT_TRUE(pacedUntil([&] { return main->dpQueries().size() == 2; }));
  EXPECT_EQ(main->dpQueries()[1].nodeId, (Bytes{0x3C, 0x4D}));
  // An answered query lets the next one go at once.
  behaviour([](auto& b) { b.dpQueryAnswer = Bytes{0x00}; });
  advance(10.1);
  main->sendSubDeviceReport({0x01}, {record("accuuid0000000001", 0x1A2B), record("accuuid0000000002", 0x3C4D)});
  ASSERT_TRUE(pacedUntil([&] { return main->dpQueries().size() == 4; }));
  waitForCloud();
  // Each accessory's first update (from the first report): the two calls are independent, so they may reach
  // the cloud in either order.
  std::map<std::string, Value> versions;
  for (const auto& call : ble.callsOf("vanyx.m.device.versions.update")) {
    const std::string devId = call.value("devId", "");
    if (devId.rfind("vdevacc0", 0) == 0) versions.emplace(devId, Value::parse(call.value("versions", "")));
  }
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions["vdevacc0000000000001"], (Value::array({Value{{"channel", 1}, {"version", "2.3.4"}}})));
  EXPECT_EQ(versions["vdevacc0000000000002"], Value::array());
}

TEST_F(BleAccessoryTest, SetNetWithEachVerdictAndCloudAnswer) {
  NotificationLog log({kVanyxBleFittingSetNetNotify});
  struct Case {
    const char* uuid;
    Value cloud;                 // the cloud's result for the accessory
    std::optional<Bytes> verdict;  // the main device's answer to the node-info publish
    const char* notified;        // "1", "0"
    Bytes sentNode;              // the node id bytes the main device got
    uint8_t sentResult;
    bool resetsRecord;
  };
  const std::vector<Case> cases = {
      {"accnew00000000001", Value{{"activeResult", true}, {"nodeId", "0a1b"}, {"devId", "vdevaccnew0000000001"}},
       Bytes{0x00}, "1", Bytes{0x0A, 0x1B}, 0x00, false},
      {"accnew00000000002", Value{{"activeResult", true}, {"nodeId", "0a1c"}, {"devId", "vdevaccnew0000000002"}},
       Bytes{0x01}, "0", Bytes{0x0A, 0x1C}, 0x00, true},
      // Any verdict but 00 is a refusal.
      {"accnew00000000003", Value{{"activeResult", true}, {"nodeId", "0a1d"}, {"devId", "vdevaccnew0000000003"}},
       Bytes{0x0A}, "0", Bytes{0x0A, 0x1D}, 0x00, true},
      {"accnew00000000004", Value{{"activeResult", false}, {"failedReason", "no slot"}}, Bytes{0x00}, "0",
       Bytes{0x00, 0x00}, 0x01, false},
      // A node id that is not 4 hex digits is never handed over; the record is removed again.
      {"accnew00000000005", Value{{"activeResult", true}, {"nodeId", "12345"}, {"devId", "vdevaccnew0000000005"}},
       Bytes{0x00}, "0", Bytes{0x00, 0x00}, 0x01, true},
      {"accnew00000000006", Value{{"activeResult", true}, {"devId", "vdevaccnew0000000006"}}, Bytes{0x00}, "0",
       Bytes{0x00, 0x00}, 0x01, true},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid);
    ++n;
    subDevices.answerAccessory(c.uuid, c.cloud);
    behaviour([&](auto& b) { b.nodeInfoVerdict = c.verdict; });
    const size_t resetsBefore = ble.callsOf("vanyx.m.device.reset").size();
    main->sendSubDeviceReport({0x05}, {record(c.uuid, 0x0000)});
    ASSERT_TRUE(pacedUntil([&] { return log.count(kVanyxBleFittingSetNetNotify) == n; }));
    waitForCloud();
    const auto posted = log.posted().back();
    EXPECT_EQ(posted.object, (Value{{"success", c.notified}, {"mainDeviceId", kMainDevId}}));
    // After a refusal the main device is told in passing: its frame may land after the outcome.
    ASSERT_TRUE(pacedUntil([&] { return main->nodeInfoPublishes().size() == n; }));
    const auto publish = main->nodeInfoPublishes().back();
    EXPECT_TRUE(publish.wellFormed);
    EXPECT_EQ(publish.uuid, c.uuid);
    EXPECT_EQ(publish.nodeId, c.sentNode);
    EXPECT_EQ(publish.result, c.sentResult);
    const auto resets = ble.callsOf("vanyx.m.device.reset");
    EXPECT_EQ(resets.size(), resetsBefore + (c.resetsRecord ? 1 : 0));
    if (c.resetsRecord && !resets.empty()) {
      EXPECT_EQ(resets.back().value("devId", ""), c.cloud.value("devId", ""));
      EXPECT_EQ(resets.back().value("resetFactory", -1), 0);
    }
  }
  // The cloud call carried the record as the main device reported it.
  const auto creates = subDevices.callsOf("vanyx.m.device.fitting.create");
  ASSERT_EQ(creates.size(), cases.size());
  EXPECT_EQ(creates[0], (Value{{"uuid", "accnew00000000001"}, {"productId", "pidacc01"}, {"devId", kMainDevId},
                               {"activeMode", "5"}, {"encryptedType", "2"}, {"encryptedData", "e1e2"},
                               {"firmwareInfo", "[]"}}));
  // The accepted accessory is online and queried under its new node id.
  EXPECT_EQ(bleEntry("vdevaccnew0000000001").value("isOnline", false), true);
  ASSERT_TRUE(pacedUntil([&] { return !main->dpQueries().empty(); }));
  EXPECT_EQ(main->dpQueries()[0].nodeId, (Bytes{0x0A, 0x1B}));
}

TEST_F(BleAccessoryTest, ASilentMainDeviceHoldsTheQueueUntilItsCommandEnds) {
  NotificationLog log({kVanyxBleFittingSetNetNotify});
  subDevices.acceptAccessory("accslow0000000001", "0b01", "vdevaccslow000000001");
  subDevices.acceptAccessory("accslow0000000002", "0b02", "vdevaccslow000000002");
  behaviour([](auto& b) { b.nodeInfoVerdict = std::nullopt; });
  main->sendSubDeviceReport({}, {record("accslow0000000001", 0), record("accslow0000000002", 0)});
  ASSERT_TRUE(pacedUntil([&] { return main->nodeInfoPublishes().size() == 1; }));
  advance(29.4);
  EXPECT_EQ(main->nodeInfoPublishes().size(), 1u);
  EXPECT_EQ(log.count(kVanyxBleFittingSetNetNotify), 0u);
  advance(0.2);
  ASSERT_TRUE(pacedUntil([&] { return main->nodeInfoPublishes().size() == 2; }));
  EXPECT_EQ(log.count(kVanyxBleFittingSetNetNotify), 1u);
  advance(29.6);
  ASSERT_TRUE(pacedUntil([&] { return log.count(kVanyxBleFittingSetNetNotify) == 2; }));
  waitForCloud();
  EXPECT_EQ(log.posted()[0].object.value("success", ""), "0");
  EXPECT_EQ(log.posted()[1].object.value("success", ""), "0");
  // The command's own failure is the session's: the record is not taken for refused.
  EXPECT_TRUE(ble.callsOf("vanyx.m.device.reset").empty());
  // Late answers to the timed-out commands are no longer waited for.
  advance(30);
  // A main device that answers without a verdict holds the queue for the whole bound, and its record is
  // removed again.
  subDevices.acceptAccessory("accslow0000000003", "0b03", "vdevaccslow000000003");
  subDevices.acceptAccessory("accslow0000000004", "0b04", "vdevaccslow000000004");
  behaviour([](auto& b) { b.nodeInfoVerdict = Bytes{}; });
  main->sendSubDeviceReport({}, {record("accslow0000000003", 0), record("accslow0000000004", 0)});
  ASSERT_TRUE(pacedUntil([&] { return main->nodeInfoPublishes().size() == 3; }));
  advance(29.8);
  EXPECT_EQ(main->nodeInfoPublishes().size(), 3u);
  behaviour([](auto& b) { b.nodeInfoVerdict = Bytes{0x00}; });
  advance(0.3);
  ASSERT_TRUE(pacedUntil([&] { return log.count(kVanyxBleFittingSetNetNotify) == 4; }));
  waitForCloud();
  EXPECT_EQ(log.posted()[2].object.value("success", ""), "0");
  EXPECT_EQ(log.posted()[3].object.value("success", ""), "1");
  const auto resets = ble.callsOf("vanyx.m.device.reset");
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0].value("devId", ""), "vdevaccslow000000003");
}

TEST_F(BleAccessoryTest, TheDpQueryPayloadsOfEachSecurityType) {
  EXPECT_EQ(VanyxBLEFittingService::fittingDpQueryData(1, "1a2b"), (Bytes{0x00, 0x01, 0x04, 0x00, 0x02, 0x1A, 0x2B, 0x00}));
  EXPECT_EQ(VanyxBLEFittingService::fittingDpQueryData(0, "1a2b"), (Bytes{0x00, 0x00, 0x00}));
  EXPECT_EQ(VanyxBLEFittingService::fittingDpQueryData(1, ""), (Bytes{0x00, 0x00}));
  EXPECT_EQ(VanyxBLESetNetRequestManager::nodeInfoData("ab", std::string("0a1b")),
            (Bytes{0x00, 0x01, 0x0A, 0x1B, 0x02, 'a', 'b', 0x00}));
  EXPECT_EQ(VanyxBLESetNetRequestManager::nodeInfoData("ab", std::nullopt),
            (Bytes{0x00, 0x01, 0x00, 0x00, 0x02, 'a', 'b', 0x01}));
}

}  // namespace
}  // namespace vanyx::subdevicetest
