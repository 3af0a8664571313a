// Beacon DP listening against the beacon advertiser on the virtual air: the DP list and its decryption, the
// replay and MIC checks, identification by uuid and by mac, the heartbeat and the listened device's time-out
// on the manual clock, power-off, and the start and stop of listening.
#include <gtest/gtest.h>

#include "ble/frame/dp_control_model.h"
#include "ble/manager/ble_manager_fixture.h"
#include "ble/report/ble_beacon_command.h"
#include "ble/report/ble_beacon_manager.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/records/device_ota_model.h"
#include "foundation/hex.h"
#include "testbed/ble/beacon_dp_advertiser.h"
#include "testbed/cloud/world_ble_reports.h"

namespace vanyx::blemanagertest {
namespace {

using testbed::BeaconDpAdvertiser;

std::shared_ptr<const VanyxSmartSchemaModel> beaconDp(const char* id, Value property) {
  return VanyxSmartSchemaModel::modelWithJSON(
      Value{{"id", id}, {"code", std::string("dp") + id}, {"mode", "rw"}, {"type", "obj"}, {"property", std::move(property)}});
}

VanyxSmartSchemaModelList beaconSchema() {
  return {beaconDp("1", {{"type", "bool"}}), beaconDp("2", {{"type", "value"}, {"min", 0}, {"max", 1000}}),
          beaconDp("5", {{"type", "enum"}, {"range", {"low", "mid", "high"}}})};
}

TEST(BleBeaconCommandTest, DecodesTheDpListByType) {
  const auto schema = beaconSchema();
  struct Case {
    std::string list;
    std::optional<Value> dps;
  };
  const std::vector<Case> cases = {
      {"0111010222006400000000", Value{{"1", true}, {"2", 100}}},
      {"01110102220064", Value{{"1", true}, {"2", 100}}},
      {"054102", Value{{"5", "high"}}},
      {"054103", Value::object()},
      {"011101011100", Value{{"1", false}}},  // the later entry wins
      {"0011010111", std::nullopt},            // a first id of 0
      {"0222006405", Value{{"2", 100}}},       // a cut remainder ends the list
      {"012501", Value::object()},             // a value past the data is left out
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VanyxBLEBeaconCommand::dpsOfdecodeDpStr(vanyxsdk_dataFromHexString(c.list), schema), c.dps) << c.list;
  }
}

constexpr const char* kBeaconDevId = "beacondev00000001";
constexpr const char* kLocalKey = "beaconlocalkey01";
constexpr const char* kBeaconKey = "beaconbeaconkey2";

class BleBeaconListeningTest : public BleManagerTest {
 protected:
  void SetUp() override {
    BleManagerTest::SetUp();
    VanyxSmartBLEBeaconScanBridge::sharedInstance().resetForTesting();
    keys.uuid = "beaconuuid0000000001";  // 20 characters: packed into the advert
    keys.devId = kBeaconDevId;
    keys.localKey = kLocalKey;
  }
  ~BleBeaconListeningTest() override {
    VanyxBLEBeaconManager::shared()->resetForTesting();
    VanyxSmartBLEBeaconScanBridge::sharedInstance().resetForTesting();
  }

  // The home's beacon-capable device (type 1) and its capability record.
  std::shared_ptr<VanyxSmartDeviceModel> homeDevice(bool capable = true, const std::string& mac = "") {
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->setDevId(kBeaconDevId);
    model->setUuid(keys.uuid);
    model->setMac(mac);
    model->setLocalKey(kLocalKey);
    model->setHomeId(kHomeId);
    model->setDeviceType(1);
    model->setSchemaArray(beaconSchema());
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
    auto ota = std::make_shared<VanyxSmartDeviceOTAModel>();
    ota->setDevId(kBeaconDevId);
    ota->setBeaconKey(kBeaconKey);
    ota->setBluetoothCapability(capable ? "04" : "00");
    VanyxCoreCacheService::sharedInstance().updateDeviceOtaModel(ota);
    testbed::waitForCoreCacheWrites();
    return model;
  }
  std::shared_ptr<BeaconDpAdvertiser> advertiser(bool macId = false) {
    testbed::SecurityDeviceProfile profile;
    profile.advertMacId = macId;
    auto a = BeaconDpAdvertiser::create(*air, profile, keys);
    keepAlive(a->device());
    return a;
  }
  VanyxBLEBeaconManager& beacon() { return *VanyxBLEBeaconManager::shared(); }
  void startListening() {
    beacon().startBleBeaconListening();
    advance(0.6);
  }
  // The beacon cloud reports so far ("sn" and DPs).
  std::vector<std::pair<std::string, Value>> beaconReports() {
    std::vector<std::pair<std::string, Value>> out;
    for (const auto& call : reports.calls(testbed::WorldBleReports::kReportApi)) {
      if (call.version != "3.0") continue;
      Value dps = call.postData["dps"];
      if (dps.is_string()) dps = Value::parse(dps.get<std::string>());
      out.emplace_back(call.postData.value("sn", ""), dps);
    }
    return out;
  }
  bool reportsReach(size_t n) {
    return pacedUntil([&] { return beaconReports().size() >= n; });
  }
  // Lets adverts reach the manager without waiting for an outcome.
  void quiet() {
    for (int i = 0; i < 30; ++i) advance(0.01);
    waitForCloud();
  }
  bool beaconOnline() {
    auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(kBeaconDevId);
    return model && VanyxBLEOnlineStatus::sharedInstance().onlinStatusOfBleBeaconOnline(*model);
  }

  testbed::SecurityDeviceKeys keys;
  testbed::WorldBleReports reports{fixture.cloud()};
};

TEST_F(BleBeaconListeningTest, PlainAndEncryptedAdvertsAreReportedWithTheirCounter) {
  homeDevice();
  auto a = advertiser();
  startListening();
  Bytes list = BeaconDpAdvertiser::entry(1, 1, {0x01});
  const Bytes second = BeaconDpAdvertiser::entry(2, 2, {0x00, 0x64});
  list.insert(list.end(), second.begin(), second.end());
  a->advertiseDps(list, 0, 7);
  ASSERT_TRUE(reportsReach(1));
  a->advertiseDps(BeaconDpAdvertiser::entry(2, 2, {0x00, 0x65}), 1, 8, kLocalKey);
  ASSERT_TRUE(reportsReach(2));
  a->advertiseDps(BeaconDpAdvertiser::entry(2, 2, {0x00, 0x66}), 2, 9, kBeaconKey);
  ASSERT_TRUE(reportsReach(3));
  const auto got = beaconReports();
  EXPECT_EQ(got[0], (std::pair<std::string, Value>{"7", Value{{"1", true}, {"2", 100}}}));
  EXPECT_EQ(got[1], (std::pair<std::string, Value>{"8", Value{{"2", 101}}}));
  EXPECT_EQ(got[2], (std::pair<std::string, Value>{"9", Value{{"2", 102}}}));
  EXPECT_TRUE(beaconOnline());
}

TEST_F(BleBeaconListeningTest, ReplaysWrongMicsOtherTypesAndPlainAfterEncryptedAreDropped) {
  homeDevice();
  auto a = advertiser();
  startListening();
  a->advertiseDps(BeaconDpAdvertiser::entry(2, 2, {0x00, 0x10}), 1, 20, kLocalKey);
  ASSERT_TRUE(reportsReach(1));
  struct Case {
    uint8_t type;
    uint32_t counter;
    std::string key;
    bool corruptMic;
  };
  for (const auto& c : std::vector<Case>{{1, 20, kLocalKey, false},   // the same counter again
                                          {1, 19, kLocalKey, false},   // an older one
                                          {1, 21, kLocalKey, true},    // a wrong MIC
                                          {1, 22, "otherkey", false},  // another key
                                          {3, 23, kLocalKey, false},   // type 3
                                          {0, 24, "", false}}) {       // plain after encrypted
    a->advertiseDps(BeaconDpAdvertiser::entry(2, 2, {0x00, 0x11}), c.type, c.counter, c.key, c.corruptMic);
    quiet();
  }
  EXPECT_EQ(beaconReports().size(), 1u);
  a->advertiseDps(BeaconDpAdvertiser::entry(2, 2, {0x00, 0x12}), 2, 25, kBeaconKey);
  ASSERT_TRUE(reportsReach(2));
  EXPECT_EQ(beaconReports()[1].first, "25");
}

TEST_F(BleBeaconListeningTest, TheHeartbeatSetsASilentDeviceOfflineAndForgetsItsCounter) {
  homeDevice();
  auto a = advertiser();
  startListening();
  a->advertiseDps(BeaconDpAdvertiser::entry(2, 2, {0x00, 0x10}), 1, 500, kLocalKey);
  ASSERT_TRUE(reportsReach(1));
  ASSERT_TRUE(beaconOnline());
  a->stop();
  quiet();
  advance(30);  // the first tick finds the advert of the last window
  EXPECT_TRUE(beaconOnline());
  advance(30);  // the second finds none
  EXPECT_FALSE(beaconOnline());
  // The device restarted its counter: taken again.
  a->advertiseDps(BeaconDpAdvertiser::entry(2, 2, {0x00, 0x11}), 1, 3, kLocalKey);
  ASSERT_TRUE(reportsReach(2));
  EXPECT_EQ(beaconReports()[1].first, "3");
  EXPECT_TRUE(beaconOnline());
}

TEST_F(BleBeaconListeningTest, TheListenedDeviceTimesOutUnlessItAdvertisesAndPowerOffSetsItOffline) {
  homeDevice();
  auto a = advertiser();
  beacon().startBleBeaconListeningWithDeviceId(kBeaconDevId);
  EXPECT_EQ(beacon().listenedDeviceId(), kBeaconDevId);
  advance(0.6);
  a->advertiseDps(BeaconDpAdvertiser::entry(1, 1, {0x01}), 0, 1);
  ASSERT_TRUE(reportsReach(1));
  a->stop();
  quiet();
  advance(29);
  EXPECT_TRUE(beaconOnline());  // the advert cancelled the time-out; the heartbeat has not caught up yet

  beacon().stopBleBeaconListening();
  VanyxBLEOnlineStatus::sharedInstance().updateBLEBeaconOnlineStatusWithDevId(kBeaconDevId, true);
  beacon().startBleBeaconListeningWithDeviceId(kBeaconDevId);
  advance(29.5);
  EXPECT_TRUE(beaconOnline());
  advance(1);
  EXPECT_FALSE(beaconOnline());

  VanyxBLEOnlineStatus::sharedInstance().updateBLEBeaconOnlineStatusWithDevId(kBeaconDevId, true);
  beacon().centralManagerDidUpdatePowerState(false);
  EXPECT_FALSE(beaconOnline());
}

TEST_F(BleBeaconListeningTest, AMacIdentifiedAdvertFindsItsDeviceByMac) {
  homeDevice(true, "DC:23:4D:01:02:03");
  auto a = advertiser(true);
  startListening();
  a->advertiseDps(BeaconDpAdvertiser::entry(5, 4, {0x01}), 0, 4);
  ASSERT_TRUE(reportsReach(1));
  EXPECT_EQ(beaconReports()[0].second, (Value{{"5", "mid"}}));
}

TEST_F(BleBeaconListeningTest, NoBeaconDeviceOrAStopInTheDelayStartsNoScan) {
  homeDevice(false);
  auto a = advertiser();
  a->advertiseDps(BeaconDpAdvertiser::entry(1, 1, {0x01}), 0, 1);
  startListening();  // no beacon-capable device: the error log, no scan
  quiet();
  EXPECT_TRUE(beaconReports().empty());
  beacon().startBleBeaconListeningWithDeviceId(kBeaconDevId);  // refused
  EXPECT_TRUE(beacon().listenedDeviceId().empty());

  homeDevice(true);
  beacon().startBleBeaconListening();
  advance(0.2);
  beacon().stopBleBeaconListening();
  advance(1);
  quiet();
  EXPECT_TRUE(beaconReports().empty());
}

}  // namespace
}  // namespace vanyx::blemanagertest
