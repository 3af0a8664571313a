// The BLE Wi-Fi activator's analytics and its two-step road: the type mapping, the attributes of the result
// records, the host's forced upload after a failure, the compensation mark, bind refusals on both roads, and
// the two-step road's debounce and refusals.
#include "ble_wifi_activator_fixture.h"

#include "ble/frame/scan/ble_adv_model.h"
#include "foundation/sdk_config.h"

namespace vanyx::blewifitest {
namespace {

TEST(BleWifiAnalyticsTypes, TypeOfEachGeneration) {
  struct Case {
    uint32_t bleType;
    uint32_t capability;
    const char* type;
  };
  for (const Case& c : {Case{6, 0, "wifi_config_ble_wifi_2"}, Case{7, 0, "wifi_config_ble_wifi_3"},
                        Case{8, 0, "wifi_config_ble_wifi"}, Case{9, 0, "wifi_config_ble_wifi_4"},
                        Case{4, 0, "wifi_config_ble_wifi"}, Case{11, 0, "wifi_config_ble_wifi"},
                        Case{6, 0x200, "wifi_config_ble_wifi_wired"}, Case{9, 0x201, "wifi_config_ble_wifi_wired"}}) {
    SCOPED_TRACE(c.bleType);
    VanyxBLEAdvModel adv;
    adv.bleType = c.bleType;
    adv.bleCommunicationCapability = c.capability;
    EXPECT_EQ(VanyxSmartBLEWifiActivator::logEventTypeMappingWithAdv(adv), c.type);
  }
}

TEST(BleWifiAnalyticsTypes, TheCompensationMarkGoesToDevicesThatDidNotFinishTheirBleStep) {
  VanyxSDKConfig::sharedInstance().clearDualList();
  VanyxSDKConfig::sharedInstance().addToDualList("uuid-done");
  EXPECT_FALSE(VanyxSmartBLEWifiPointHelper::updateAttr(Value{{"uuid", "uuid-done"}}).contains("is_compensate"));
  EXPECT_EQ(VanyxSmartBLEWifiPointHelper::updateAttr(Value{{"uuid", "uuid-other"}}).value("is_compensate", ""), "true");
  EXPECT_EQ(VanyxSmartBLEWifiPointHelper::updateAttr(Value::object()).value("is_compensate", ""), "true");
  VanyxSDKConfig::sharedInstance().clearDualList();
}

TEST_F(BleWifiActivatorTest, AFailureRecordCarriesItsCodeTwiceAndTheHostUploadsOnce) {
  auto uploads = std::make_shared<std::atomic<int>>(0);
  VanyxSmartBLEWifiPointHelper::setForceUploadHandler([uploads] { ++*uploads; });
  ActivatorEvents events;
  DualModeWifiJoin::Options stay;
  stay.stayOffline = true;
  auto peer = dualPeer("dualuuid0000000000m6", DualModeAdvertKind::wifi6, {}, stay, false);
  start(peer.uuid);
  ASSERT_TRUE(pacedUntil([&] { return peer.join->registered(); }));
  runFor(1.5);
  peer.device->reportNetworkError(2);
  runFor(1);
  ASSERT_EQ(appDelegate->taken(), std::vector<std::string>{"error 2"});
  activator().stopDiscover();
  runFor(0.5);
  EXPECT_EQ(uploads->load(), 1);
  EXPECT_EQ(events.count(kVanyxBLEWifiPointFailure), 1u);
  // A stop after the failure sends no cancel point.
  EXPECT_EQ(events.count(kVanyxBLEWifiPointCancel), 0u);
  const auto issued = pairing.issuedTokens();
  ASSERT_FALSE(issued.empty());
  const Value failure = events.attributesOf(kVanyxBLEWifiPointFailure);
  struct Expect {
    const char* key;
    Value value;
  };
  for (const Expect& e : {Expect{"errorCode", "2"}, Expect{"step", "2"}, Expect{"type", "wifi_config_ble_wifi_2"},
                          Expect{"token", issued.back().token}, Expect{"uuid", peer.uuid}, Expect{"pid", "pidtest1"},
                          Expect{"isResume", "0"}, Expect{"isPSK", "0"}, Expect{"isBleConnected", "1"},
                          Expect{"errorMsg", "receive device report error=2"}}) {
    SCOPED_TRACE(e.key);
    EXPECT_EQ(failure.value(e.key, Value()), e.value);
  }
  EXPECT_FALSE(failure.contains("configWay"));
  EXPECT_TRUE(failure.contains("time"));
  EXPECT_TRUE(failure.contains("currentTime"));
  // The Wi-Fi password and the token's secret are nowhere in the analytics.
  const std::string dump = failure.dump();
  EXPECT_EQ(dump.find(kWifiPassword), std::string::npos);
  EXPECT_EQ(dump.find(issued.back().secret), std::string::npos);
}

TEST_F(BleWifiActivatorTest, ACancelRecordsTheSuccessAttributesOnce) {
  ActivatorEvents events;
  DualModeWifiJoin::Options stay;
  stay.stayOffline = true;
  auto peer = dualPeer("dualuuid0000000000n6", DualModeAdvertKind::wifi6, {}, stay, false);
  start(peer.uuid);
  ASSERT_TRUE(pacedUntil([&] { return peer.join->registered(); }));
  activator().stopDiscover();
  activator().stopDiscover();
  runFor(0.5);
  EXPECT_EQ(events.count(kVanyxBLEWifiPointCancel), 1u);
  const Value cancel = events.attributesOf(kVanyxBLEWifiPointCancel);
  EXPECT_EQ(cancel.value("uuid", ""), peer.uuid);
  EXPECT_FALSE(cancel.contains("errorCode"));
  EXPECT_FALSE(cancel.contains("isBleConnected"));
}

TEST_F(BleWifiActivatorTest, ABindRefusalHandsTheCloudsDeviceWithItsError) {
  peerKeyExtra = Value{{"errorCode", "DEVICE_ALREADY_BIND"}, {"devId", "vdevbound01"}, {"name", "Taken lamp"}};
  auto peer = dualPeer("dualuuid0000000000o6");
  start(peer.uuid);
  ASSERT_TRUE(resultsWithin(1, 5));
  EXPECT_EQ(appDelegate->taken(), std::vector<std::string>{"error 113+device"});
  EXPECT_TRUE(peer.device->credentials().empty());
}

TEST_F(BleWifiActivatorTest, TheTwoStepRoad) {
  auto failures = std::make_shared<std::vector<std::string>>();
  auto failure = [failures](const VanyxError& e) { failures->push_back(std::to_string(e.code) + " " + e.message); };
  auto unknown = VanyxBLEDeviceInfo::initWithUUID("wrongtype00000000002", "");
  auto adv = std::make_shared<VanyxBLEAdvModel>();
  adv->bleType = 3;
  unknown->updateFields([&](VanyxBLEDeviceFields& f) { f.advModel = adv; });
  registry().addDeviceInfo(unknown);
  activator().connectAndQueryWifiListWithUUID("nosession0000000002", 0, nullptr, failure);
  // Within a second: dropped without any answer.
  activator().connectAndQueryWifiListWithUUID("wrongtype00000000002", 0, nullptr, failure);
  runFor(1.25);
  activator().connectAndQueryWifiListWithUUID("wrongtype00000000002", 0, nullptr, failure);
  runFor(0.5);
  EXPECT_EQ(*failures, (std::vector<std::string>{"207221 110", "207221 146"}));

  // A device bound elsewhere: its model first (no error), then the caller's failure with the cloud's text.
  failures->clear();
  peerKeyExtra = Value{{"errorCode", "DEVICE_ALREADY_BIND"}, {"errorMsg", "bound elsewhere"}, {"devId", "vdevbound02"}};
  auto peer = dualPeer("dualuuid0000000000p6");
  runFor(1.25);
  activator().connectAndQueryWifiListWithUUID(peer.uuid, 0, nullptr, failure);
  ASSERT_TRUE(resultsWithin(1, 5));
  runFor(0.5);
  EXPECT_EQ(appDelegate->taken(), std::vector<std::string>{"device vdevbound02"});
  EXPECT_EQ(*failures, std::vector<std::string>{"207228 bound elsewhere"});
}

}  // namespace
}  // namespace vanyx::blewifitest
