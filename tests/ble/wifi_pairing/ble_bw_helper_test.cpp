// The beacon-Wi-Fi batch helper against the test cloud and beacon-Wi-Fi advertisers on the virtual air: the
// authorisation requests (timing, bursts, randoms), the security configurations, the first master paired
// alone, and batches formed for masters (sizes, the devices the cloud refused handed back).
#include "ble_wifi_multi_fixture.h"

#include "ble/frame/scan/beacon_wifi_adv_frame.h"

namespace vanyx::blewifitest {
namespace {

class BleBWHelperTest : public BleWifiMultiTest {};

TEST_F(BleBWHelperTest, DiscoveriesAreAuthorisedTogetherOnceARandom) {
  for (int i = 1; i <= 4; ++i) beaconWiFi.authorise(beaconWiFiIdentity(i).macText(), beaconWiFiIdentity(i).uuid());
  pairing.setSecurityConfigs(Value{{"16", {{"psk", "opaque"}}}});
  // Four advertisers heard by the manager's listening scan within the first second: one request at 1 s.
  for (int i = 1; i <= 4; ++i) advertise(testbed::beaconWiFiAdvert(beaconWiFiIdentity(i).frame()));
  manager().startListening(false);
  for (int step = 0; step < 90; ++step) advance(0.01);
  waitForCloud();
  EXPECT_TRUE(beaconWiFi.requests().empty());
  runFor(0.25, 0.05);
  auto requests = beaconWiFi.requests();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].size(), 4u);
  // The random and signature the cloud got are the advertised ones.
  std::set<std::string> seen;
  for (const auto& entry : requests[0]) {
    seen.insert(entry.value("mac", ""));
    const int index = std::stoi(entry.value("mac", "").substr(10), nullptr, 16);
    EXPECT_EQ(entry.value("random", ""), beaconWiFiIdentity(index).randomText());
    EXPECT_EQ(entry.value("sign", ""), "a1b2c3d4");
  }
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(helper().bwConfigInfos().size(), 4u);
  // The security configurations were asked once.
  EXPECT_EQ(fixture.cloud().callsTo("halvine.m.device.security.config.all").size(), 1u);
  EXPECT_EQ(helper().rcs(), (Value{{"16", {{"psk", "opaque"}}}}));
  manager().stopListening(true);
  settle();

  // Direct hand-overs: the same random again is not sent; a fifth new one within the second goes at once
  // with the others waiting; a new random of a known device is sent again.
  helper().discoveryBWDevice(beaconWiFiIdentity(1).parsed());
  runFor(1.5);
  EXPECT_EQ(beaconWiFi.requests().size(), 1u);
  for (int i = 5; i <= 8; ++i) helper().discoveryBWDevice(beaconWiFiIdentity(i).parsed());
  waitForCloud();
  EXPECT_EQ(beaconWiFi.requests().size(), 1u);
  auto changed = beaconWiFiIdentity(1);
  changed.random[0] = 0x99;
  helper().discoveryBWDevice(changed.parsed());
  waitForCloud();
  requests = beaconWiFi.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].size(), 5u);
  EXPECT_EQ(helper().authedDevs().at(changed.macText()), changed.randomText());
  // After a stop an unchanged random is authorised again.
  helper().stop();
  helper().discoveryBWDevice(changed.parsed());
  runFor(1.25);
  EXPECT_EQ(beaconWiFi.requests().size(), 3u);
}

TEST_F(BleBWHelperTest, SecurityConfigurationRetriesAreBounded) {
  pairing.failApi("vanyx.m.device.security.config.all");
  helper().setRcsRetryLimit(2);
  helper().discoveryBWDevice(beaconWiFiIdentity(1).parsed());
  runFor(10, 0.5);
  // The first request and two retries 2 s apart, then nothing until the next discovery.
  EXPECT_EQ(fixture.cloud().callsTo("halvine.m.device.security.config.all").size(), 3u);
  pairing.restoreApi("vanyx.m.device.security.config.all");
  pairing.setSecurityConfigs(Value{{"0", {{"k", 1}}}});
  helper().discoveryBWDevice(beaconWiFiIdentity(1).parsed());
  runFor(1);
  EXPECT_EQ(fixture.cloud().callsTo("halvine.m.device.security.config.all").size(), 4u);
  EXPECT_EQ(helper().rcs(), (Value{{"0", {{"k", 1}}}}));
  helper().discoveryBWDevice(beaconWiFiIdentity(2).parsed());
  runFor(1);
  EXPECT_EQ(fixture.cloud().callsTo("halvine.m.device.security.config.all").size(), 4u);
}

TEST_F(BleBWHelperTest, WithoutAMasterThePendingDevicesArePairedAloneOneAfterAnother) {
  // No sessions for these devices: the activator refuses each start, and the helper moves to the next.
  auto first = beaconWiFiIdentity(1).advModel();
  auto second = beaconWiFiIdentity(2).advModel();
  helper().appendTalvexDevice(first);
  helper().appendTalvexDevice(first);
  helper().appendTalvexDevice(second);
  EXPECT_EQ(helper().talvexDevices().size(), 2u);
  helper().setConfig(wifiConfig(issuedRegisterString()));
  runFor(1);
  EXPECT_TRUE(helper().masterActing());
  EXPECT_TRUE(helper().talvexDevices().empty());
  // A master in the device cache: nobody is paired alone.
  helper().stop();
  helper().appendTalvexDevice(first);
  cacheDevice("vdevmaster0000000001", "mastuuid");
  helper().startActTalvexWithMaster(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("vdevmaster0000000001"));
  helper().appendTalvexDevice(second);
  helper().setConfig(wifiConfig(issuedRegisterString()));
  runFor(1);
  EXPECT_FALSE(helper().masterActing());
}

TEST_F(BleBWHelperTest, BatchesKeepAuthorisedDevicesAndHandBackTheOthers) {
  std::vector<std::shared_ptr<VanyxBLEAdvModel>> degraded;
  std::mutex mutex;
  helper().setDegradeCallback([&](const std::shared_ptr<VanyxBLEAdvModel>& d) {
    std::lock_guard lock(mutex);
    degraded.push_back(d);
  });
  for (int i = 1; i <= 4; ++i) {
    const auto id = beaconWiFiIdentity(i, i == 2 ? 0x20 : 0);
    if (i == 3) {
      beaconWiFi.refuse(id.macText(), id.uuid(), "DEVICE_NOT_ALLOWED");
    } else if (i != 4) {
      beaconWiFi.authorise(id.macText(), id.uuid(), Value{{"cfg", "opaque" + std::to_string(i)}});
    }
    helper().discoveryBWDevice(id.parsed());
  }
  runFor(1.25);
  ASSERT_EQ(helper().bwConfigInfos().size(), 2u);
  std::vector<std::shared_ptr<VanyxBLEAdvModel>> models;
  for (int i = 1; i <= 4; ++i) models.push_back(beaconWiFiIdentity(i).advModel());
  for (const auto& m : models) helper().appendTalvexDevice(m);
  // The master is not online: the message is not delivered, but the batch is formed and the frames bound.
  auto master = std::make_shared<VanyxSmartDeviceModel>();
  master->setDevId("vdevnowhere000000001");
  helper().startActTalvexWithMaster(master);
  runFor(0.5);
  EXPECT_TRUE(helper().talvexDevices().empty());
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(degraded.size(), 2u);
    EXPECT_EQ(degraded[0], models[2]);
    EXPECT_EQ(degraded[1], models[3]);
  }
  ASSERT_TRUE(models[1]->bcframe());
  EXPECT_EQ(models[1]->bcframe()->sl(), 0x20);
  EXPECT_EQ(models[0]->mac, beaconWiFiIdentity(1).macText());

  // The devs entries and the message as the master receives them.
  const Value entry = VanyxBLEBWHelper::devsEntryOf(Value{{"uuid", "u"}, {"cfg", "x"}}, models[1]->bcframe());
  EXPECT_EQ(entry, (Value{{"cfg", "x"}, {"sl", 0x20}, {"mac", beaconWiFiIdentity(2).macText()}}));
  EXPECT_EQ(VanyxBLEBWHelper::devsEntryOf(Value{{"uuid", "u"}}, nullptr), (Value{{"sl", 0}}));

  // Batch sizes: 40 devices give 32 and then 8; a device whose frame carries a level makes it 15.
  helper().stop();
  for (int i = 0; i < 40; ++i) helper().appendTalvexDevice(beaconWiFiIdentity(100 + i).advModel());
  helper().startActTalvexWithMaster(master);
  EXPECT_EQ(helper().talvexDevices().size(), 8u);
  helper().startActTalvexWithMaster(master);
  EXPECT_TRUE(helper().talvexDevices().empty());
  helper().appendTalvexDevice(models[0]);
  for (int i = 0; i < 39; ++i) helper().appendTalvexDevice(beaconWiFiIdentity(200 + i).advModel());
  helper().appendTalvexDevice(models[1]);  // its frame carries level 2
  helper().startActTalvexWithMaster(master);
  EXPECT_EQ(helper().talvexDevices().size(), 26u);
  EXPECT_EQ(helper().splitTalvexDevicesWithCount(5).size(), 5u);
  EXPECT_EQ(helper().talvexDevices().size(), 21u);
}

}  // namespace
}  // namespace vanyx::blewifitest
