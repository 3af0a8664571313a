// Beacon devices under gateways, with a signed-in user on the test broker and the LAN: the online check
// asks the gateway (MQTT protocol 64 to a simulated gateway that answers with the sub-device online report,
// LAN type 64 to a simulated LAN gateway that answers with its "subdev_online_stat_report"), a device
// without a node id is pinged by the phone, the connect attempt's refresh request reaches both gateways,
// and removing a beacon device that cannot hear its reset still removes it in the cloud.
#include <gtest/gtest.h>

#include "beacon/beacon_module.h"
#include "beacon/public/smart_beacon_device.h"
#include "beacon/cloud/b_dp_data_cache.h"
#include "ble/report/ble_dp_data_cache.h"
#include "beacon/core/device_model_beacon_query.h"
#include "beacon/public/smart_beacon_manager.h"
#include "cloud_api/core_credential_holder.h"
#include "device/device_connect_models.h"
#include "device/smart_device.h"
#include "device_model/cache/beacon_online_status.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/records/device_model.h"
#include "lan/socket_channel.h"
#include "lan/socket_service.h"
#include "mqtt/channel/channel_test_support.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "platform/http/http_session.h"
#include "platform/net/network_interfaces.h"
#include "testbed/cloud/world_beacons.h"
#include "testbed/lan/simulated_lan_device.h"
#include "testbed/mqtt_device/simulated_gateway.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"
#include "testbed/support/free_port.h"
#include "testbed/support/main_queue.h"
#include "tests/account/account_test_support.h"
#include "beacon/beacon_gateway_fixture.h"

namespace vanyx {
namespace {

constexpr int64_t kGatewayHome = 91;
const std::string kMqttGateway = "gw-beacon-mq";
const std::string kLanGatewayId = "gw-beacon-lan";

class BeaconGatewayTest : public BeaconGatewayFixture {
 protected:
  BeaconGatewayTest() : BeaconGatewayFixture(kGatewayHome) {}

  // A beacon sub-device of the gateway; `online`: the cloud counts it online (its stored flag).
  static std::shared_ptr<VanyxSmartDeviceModel> cacheBeaconSub(const std::string& devId, const std::string& gwId,
                                                               const std::string& nodeId, bool online = false) {
    auto model = VanyxSmartDeviceModel::modelWithJSON(
        Value{{"devId", devId}, {"productId", "beacon-pid"}, {"parentId", gwId}, {"nodeId", nodeId}});
    model->setDeviceType(kVanyxDeviceTypeBeacon);
    model->setCapability(uint64_t{1} << 21);
    model->setHomeId(kGatewayHome);
    model->setIsOnline(online);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
    return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  }
  static std::vector<Value> lanRequests(const testbed::SimulatedLanDevice& gateway, uint32_t type) {
    std::vector<Value> bodies;
    for (const auto& [t, body] : gateway.receivedRequests())
      if (t == type) bodies.push_back(body);
    return bodies;
  }
  static bool recordOnline(const std::string& devId) {
    testbed::waitForCoreCacheWrites();
    auto record = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
    return record && record->isOnline();
  }
  static bool tableHas(const std::string& devId) {
    return VanyxBeaconOnlineStatus::sharedInstance().beaconList().contains(devId);
  }

};

TEST_F(BeaconGatewayTest, TheSingleCheckAsksTheMqttGatewayWhichReportsItsSubDevice) {
  auto device = mqttGateway(kMqttGateway);
  testbed::SimulatedGateway gateway(*device);
  // The cloud counts the sub-device online; its gateway finds it gone.
  auto sub = cacheBeaconSub("bsub-mq", kMqttGateway, "n7", true);
  ASSERT_TRUE(beacon->isGatewayOnlineOfDevice(sub));
  gateway.setSubDeviceOnline("n7", false);
  beacon->checkOnlineStateForDevice(sub);
  ASSERT_TRUE(testbed::waitUntil([&] { return !recordOnline("bsub-mq"); }, std::chrono::seconds(20)));
  EXPECT_EQ(gateway.pings(), std::vector<std::string>{"n7"});
  EXPECT_FALSE(tableHas("bsub-mq")) << "the gateway road leaves the beacon table alone";

  // No longer cloud-online: the phone pings it itself (refused at once without a MAC: recorded offline).
  ASSERT_FALSE(beacon->isGatewayOnlineOfDevice(sub));
  beacon->checkOnlineStateForDevice(sub);
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return tableHas("bsub-mq");
  }));
  // Without a node id the gateway cannot ask either.
  auto bare = cacheBeaconSub("bsub-bare", kMqttGateway, "", true);
  ASSERT_TRUE(beacon->isGatewayOnlineOfDevice(bare));
  beacon->checkOnlineStateForDevice(bare);
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return tableHas("bsub-bare");
  }));
  EXPECT_EQ(gateway.pings().size(), 1u);
}

TEST_F(BeaconGatewayTest, TheSingleCheckAsksTheLanGatewayWhichReportsItsSubDevice) {
  auto gateway = lanGateway(kLanGatewayId);
  auto sub = cacheBeaconSub("bsub-lan", kLanGatewayId, "n8", true);
  ASSERT_TRUE(beacon->isGatewayOnlineOfDevice(sub));
  // The LAN gateway's report marks the sub-device reachable on the LAN.
  ASSERT_FALSE(sub->isLocalOnline());
  gateway->setSubDeviceOnline("n8", true);
  beacon->checkOnlineStateForDevice(sub);
  ASSERT_TRUE(testbed::waitUntil([&] { return sub->isLocalOnline(); }, std::chrono::seconds(20)));
  const auto asked = lanRequests(*gateway, 64);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (Value{{"reqType", "subdevPing"}, {"data", {{"nodeId", "n8"}}}}));
  EXPECT_FALSE(tableHas("bsub-lan"));
}

TEST_F(BeaconGatewayTest, AConnectAttemptAsksBothRoadsOfTheGatewayToRefreshAndEndsOnTheOnlineReport) {
  auto device = mqttGateway(kMqttGateway);
  testbed::SimulatedGateway gateway(*device);
  auto sub = cacheBeaconSub("bsub-conn", kMqttGateway, "n9");
  auto kit = VanyxSmartBeaconDevice::deviceWithDeviceId("bsub-conn");
  ASSERT_TRUE(kit);
  std::atomic<int> succeeded{0}, failed{0};
  VanyxDeviceConnectParams params;
  params.connectType = 0;
  params.setConnectTimeoutMills(60000);
  kit->connectDeviceWithParams(params, [&] { ++succeeded; }, [&](const VanyxError&) { ++failed; });
  ASSERT_TRUE(testbed::waitUntil([&] { return !gateway.refreshRequests().empty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(gateway.refreshRequests().front(),
            (Value{{"code", 100}, {"data", {{"type", "CONNECT"}, {"subdevRefresh", "enable"}}}}));
  // The local ping of type 0 finds no MAC and fails at once; its table write announces the device, whose
  // record is not online: the attempt has ended by then, once.
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return succeeded + failed == 1;
  }));
  EXPECT_EQ(failed.load(), 1);

  // Type 2 asks the gateway only and ends on the device's online report.
  params.connectType = 2;
  kit->connectDeviceWithParams(params, [&] { ++succeeded; }, [&](const VanyxError&) { ++failed; });
  ASSERT_TRUE(testbed::waitUntil([&] { return gateway.refreshRequests().size() == 2; }, std::chrono::seconds(20)));
  device->publishReport(25, Value{{"devId", kMqttGateway}, {"online", Value::array({"n9"})}});
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return succeeded.load() == 1;
  }, std::chrono::seconds(20)));
  EXPECT_EQ(failed.load(), 1);
}

TEST_F(BeaconGatewayTest, ARefreshRequestGoesOverTheLanToo) {
  auto gateway = lanGateway(kLanGatewayId);
  cacheBeaconSub("bsub-lan2", kLanGatewayId, "n5");
  auto kit = std::dynamic_pointer_cast<VanyxSmartBeaconDevice>(VanyxSmartBeaconDevice::deviceWithDeviceId("bsub-lan2"));
  ASSERT_TRUE(kit);
  kit->connectDevIdList({"bsub-lan2"}, kLanGatewayId);
  kit->connectDevIdList({"bsub-lan2"}, "someone-else");  // not its gateway: nothing is sent
  ASSERT_TRUE(testbed::waitUntil([&] { return !lanRequests(*gateway, 64).empty(); }, std::chrono::seconds(20)));
  testbed::drainMainQueue();
  const auto asked = lanRequests(*gateway, 64);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (Value{{"reqType", "ble_dev_control"}, {"data", {{"subdevRefresh", "enable"}}}}));
}

TEST_F(BeaconGatewayTest, RemovingABeaconDeviceThatMissesItsResetRemovesItInTheCloud) {
  cacheBeaconSub("bsub-gone", kMqttGateway, "n4");
  auto device = VanyxSmartDevice::deviceWithDeviceId("bsub-gone");
  ASSERT_TRUE(device);
  std::atomic<int> succeeded{0}, failed{0};
  device->remove([&] { ++succeeded; }, [&](const VanyxError&) { ++failed; });
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return succeeded + failed > 0;
  }, std::chrono::seconds(20)));
  EXPECT_EQ(succeeded.load(), 1);
  const auto calls = fixture.cloud().callsTo(testbed::WorldBeacons::kDeviceResetApi);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].version, "3.0");
  EXPECT_EQ(calls[0].postData.value("devId", ""), "bsub-gone");
  testbed::waitForCoreCacheWrites();
  EXPECT_FALSE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("bsub-gone"));
}

// Failed reports wait in the one offline store the BLE and beacon reports share; the beacon manager starts
// its listening, and a connected channel replays each file once, BLE and beacon entries in one batch.
TEST_F(BeaconGatewayTest, TheManagerStartsTheSharedStoresReplayAndEachEntryIsSentOnce) {
  VanyxSmartBeaconManager::resetForTesting();
  auto store = VanyxBLEDPDataCache::sharedInstance();
  ASSERT_TRUE(store->isListening()) << "the BLE module's start-up listens already";
  VanyxBDPDataCache::sharedInstance().restoreDataWithDevId("b-offline", Value{{"1", true}}, std::string("1700000001"));
  store->restoreDataWithDevId("b-offline", Value{{"1", false}}, std::string("1700000002"));
  VanyxBDPDataCache::sharedInstance().restoreDataWithDevId("b-offline", Value{{"2", 3}}, std::string("1700000003"), 1);
  beacon = VanyxSmartBeaconManager::sharedInstance();
  ASSERT_TRUE(testbed::waitUntil(
      [&] {
        return fixture.cloud().callsTo(testbed::WorldBeacons::kBatchReportApi).size() >= 2 &&
               HttpSession::shared()->activeCount() == 0;
      },
      std::chrono::seconds(20)));
  EXPECT_TRUE(testbed::waitUntil([&] { return !store->isReplaying(0) && !store->isReplaying(1); },
                                 std::chrono::seconds(20)));
  const auto calls = fixture.cloud().callsTo(testbed::WorldBeacons::kBatchReportApi);
  ASSERT_EQ(calls.size(), 2u) << "one batch per file, none sent twice";
  std::map<std::string, Value> byVersion;
  for (const auto& call : calls) byVersion[call.version] = call.postData;
  ASSERT_TRUE(byVersion.count("1.0") && byVersion.count("2.0"));
  EXPECT_EQ(byVersion["1.0"]["devId"], "b-offline");
  EXPECT_EQ(byVersion["1.0"]["batchDps"].size(), 2u) << "the BLE and the beacon entry together";
  EXPECT_EQ(byVersion["2.0"]["batchDps"].size(), 1u);
  EXPECT_FALSE(store->storedEntries(0).contains("b-offline") &&
               !store->storedEntries(0)["b-offline"].empty());
}

}  // namespace
}  // namespace vanyx