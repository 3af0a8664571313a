// The multi-device BLE Wi-Fi pairing object against the test cloud and simulated Security dual-mode devices
// on the virtual air, on the manual clock: ordinary devices paired within the configured width (links counted
// on the air), each disconnected 2 s after taking its credentials and reported once with its synced record;
// a device without a session timing out with 106 (and hearing nothing more at sign-out), one whose BLE step
// failed hearing no time-out; removals; the cloud poll (error entries every cycle, "EXPIRE" ending it);
// beacon-Wi-Fi device reports; a batch device the cloud refused going the ordinary road.
#include "ble_wifi_multi_fixture.h"

#include "ble/wifi_pairing/ble_wifi_multier.h"
#include "ble/wifi_pairing/ble_wifi_multier_tracker.h"
#include "pairing/register_string.h"

namespace vanyx::blewifitest {
namespace {

// What the multi-pairing object told the app: "start <uuid>", "device <devId>", "error <code> <uuid>" (the
// uuid of the model that came with the error, "-" for none).
class RecordingMultiDelegate : public VanyxSmartBLEWifiMultierDelegate {
 public:
  void bleWifiMuliterDidStartActive(VanyxSmartBLEWifiMultier&, const std::shared_ptr<VanyxBLEAdvModel>& device) override {
    std::lock_guard lock(mutex);
    onMain = onMain && isMainThread();
    lines.push_back("start " + (device ? device->uuid.value_or("") : std::string()));
  }
  void bleWifiMuliterDidReceiveBLEWifiConfigDevice(VanyxSmartBLEWifiMultier&,
                                                   const std::shared_ptr<VanyxSmartDeviceModel>& model,
                                                   const std::optional<VanyxError>& error) override {
    std::lock_guard lock(mutex);
    if (error) {
      lines.push_back("error " + std::to_string(error->code) + " " + (model ? model->uuid() : std::string("-")));
    } else {
      lines.push_back("device " + (model ? model->devId() : std::string("none")));
      models.push_back(model);
    }
  }
  std::vector<std::string> taken() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex);
    return lines;
  }
  size_t count(const std::string& prefix) {
    size_t n = 0;
    for (const auto& l : taken()) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> models;
  bool onMain = true;
};

class BleWifiMultierTest : public BleWifiMultiTest {
 protected:
  void SetUp() override {
    BleWifiMultiTest::SetUp();
    multier->setDelegate(multiDelegate);
  }
  void TearDown() override {
    multier->stopConfigWifi();
    VanyxSDKConfig::sharedInstance().setMultiPairMaxConnection(0);
    BleWifiMultiTest::TearDown();
  }
  std::shared_ptr<VanyxBLEAdvModel> advOf(const std::string& uuid) {
    auto session = registry().findDeviceInfoWithUUID(uuid);
    return session ? session->fields().advModel : nullptr;
  }
  bool linesWithin(const std::string& prefix, size_t n, double seconds) {
    for (double moved = 0; moved < seconds; moved += 0.25) {
      if (multiDelegate->count(prefix) >= n) return true;
      advance(0.25);
      waitForCloud();
    }
    return multiDelegate->count(prefix) >= n;
  }
  // The most links to the devices named that were up at the same time.
  size_t mostLinksAtOnce(const std::set<std::string>& identifiers) {
    size_t up = 0, most = 0;
    for (const auto& event : air->traffic()) {
      if (!identifiers.count(event.device)) continue;
      if (event.kind == AirEvent::Kind::connected) most = std::max(most, ++up);
      if (event.kind == AirEvent::Kind::disconnected && up > 0) --up;
    }
    return most;
  }

  std::shared_ptr<VanyxSmartBLEWifiMultier> multier = VanyxSmartBLEWifiMultier::create();
  std::shared_ptr<RecordingMultiDelegate> multiDelegate = std::make_shared<RecordingMultiDelegate>();
};

TEST_F(BleWifiMultierTest, OrdinaryDevicesArePairedWithinTheConfiguredWidth) {
  struct Case {
    uint64_t maxConnection;
    size_t links;
  };
  int index = 0;
  for (const Case c : {Case{0, 1}, Case{3, 3}}) {
    SCOPED_TRACE(c.maxConnection);
    ++index;
    multiDelegate->lines.clear();
    VanyxSDKConfig::sharedInstance().setMultiPairMaxConnection(c.maxConnection);
    std::vector<DualPeer> peers;
    std::set<std::string> identifiers;
    for (int i = 0; i < 3; ++i) {
      peers.push_back(dualPeer("dualmulti" + std::to_string(index) + "000000000" + std::to_string(i)));
      identifiers.insert(peers.back().device->identifier());
    }
    manager().stopListening(false);
    settle();
    air->clearTraffic();
    const std::string token = issuedRegisterString();
    multier->setConfig(wifiConfig(token));
    for (const auto& p : peers) multier->appendDevice(advOf(p.uuid));
    multier->startConfigWifi();
    EXPECT_TRUE(VanyxSDKConfig::sharedInstance().isMultiPairing());
    ASSERT_TRUE(linesWithin("device ", 3, 60)) << ::testing::PrintToString(multiDelegate->taken());
    EXPECT_EQ(mostLinksAtOnce(identifiers), c.links);
    for (const auto& p : peers) {
      EXPECT_EQ(p.join->checks(), std::vector<std::string>{"accepted " + token.substr(2, 8)});
      EXPECT_TRUE(VanyxSDKConfig::sharedInstance().dualListContains(p.uuid));
      EXPECT_TRUE(multier->published(p.uuid));
    }
    // Each reported once, with its synced record; the time-outs stay silent.
    runFor(125, 1.0);
    const auto lines = multiDelegate->taken();
    for (const auto& p : peers) {
      EXPECT_EQ(std::count(lines.begin(), lines.end(), "device " + p.devId), 1);
      EXPECT_EQ(std::count(lines.begin(), lines.end(), "start " + p.uuid), 1);
      EXPECT_TRUE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(p.devId));
    }
    EXPECT_EQ(multiDelegate->count("error"), 0u) << ::testing::PrintToString(lines);
    for (const auto& m : multiDelegate->models) EXPECT_EQ(m->localKey(), "LocalKey0123abcd");
    EXPECT_TRUE(multiDelegate->onMain);
    multier->stopConfigWifi();
    EXPECT_FALSE(VanyxSDKConfig::sharedInstance().isMultiPairing());
    settle();
  }
}

TEST_F(BleWifiMultierTest, ADeviceIsDisconnectedTwoSecondsAfterItsCredentials) {
  ActivatorEvents events;
  DualModeWifiJoin::Options stay;
  stay.stayOffline = true;
  auto peer = dualPeer("dualmultikeep0000001", DualModeAdvertKind::wifi6, {}, stay, false);
  manager().stopListening(false);
  settle();
  air->clearTraffic();
  multier->setConfig(wifiConfig(issuedRegisterString()));
  multier->appendDevice(advOf(peer.uuid));
  multier->startConfigWifi();
  ASSERT_TRUE(pacedUntil([&] { return peer.device->credentials().size() == 1; }));
  ASSERT_TRUE(pacedUntil([&] { return VanyxSDKConfig::sharedInstance().dualListContains(peer.uuid); }));
  const MonoTime delivered = Clock::monotonicNow();
  runFor(3);
  std::optional<MonoTime> dropped;
  for (const auto& e : air->traffic())
    if (e.device == peer.device->identifier() && e.kind == AirEvent::Kind::disconnected) dropped = e.time;
  ASSERT_TRUE(dropped);
  const double after = std::chrono::duration<double>(*dropped - delivered).count();
  EXPECT_GE(after, 1.9);
  EXPECT_LE(after, 2.3);
  // Never online: 120 s after the start, the time-out with the uuid only.
  runFor(112, 1.0);
  EXPECT_EQ(multiDelegate->count("error"), 0u);
  runFor(8, 1.0);
  EXPECT_EQ(multiDelegate->taken(), (std::vector<std::string>{"start " + peer.uuid, "error 106 " + peer.uuid}));
  EXPECT_EQ(events.count(kVanyxBLEWifiPointStart), 1u);
  const Value timeout = events.attributesOf(kVanyxBLEWifiPointCancel);
  EXPECT_EQ(timeout.value("errorCode", ""), "1512");
  EXPECT_EQ(timeout.value("type", ""), "wifi_config_ble_wifi_2");
}

TEST_F(BleWifiMultierTest, ADeviceWithoutASessionTimesOutAnd106) {
  auto adv = std::make_shared<VanyxBLEAdvModel>();
  adv->uuid = "nosessionmulti000001";
  adv->productId = "pidtest1";
  multier->setConfig(wifiConfig(issuedRegisterString()));
  multier->appendDevice(adv);
  multier->appendDevice(adv);
  multier->startConfigWifi();
  runFor(1);
  EXPECT_EQ(multiDelegate->taken(), std::vector<std::string>{"start nosessionmulti000001"});
  EXPECT_EQ(multier->processList(), std::vector<std::string>{"nosessionmulti000001"});
  // Its uuid is in process: appending it again is ignored.
  multier->appendDevice(adv);
  EXPECT_EQ(multier->pendingCount(), 0u);
  runFor(118, 1.0);
  EXPECT_EQ(multiDelegate->count("error"), 0u);
  runFor(2, 1.0);
  EXPECT_EQ(multiDelegate->taken(),
            (std::vector<std::string>{"start nosessionmulti000001", "error 106 nosessionmulti000001"}));
  // Its end was told: sign-out, still in the run, has nothing more for it, then or later.
  auto signedOut = std::make_shared<std::atomic<bool>>(false);
  VanyxSmartUser::sharedInstance().loginOut([signedOut] { *signedOut = true; },
                                            [signedOut](const VanyxError&) { *signedOut = true; });
  ASSERT_TRUE(pacedUntil([&] { return signedOut->load(); }));
  runFor(30, 1.0);
  EXPECT_EQ(multiDelegate->taken(),
            (std::vector<std::string>{"start nosessionmulti000001", "error 106 nosessionmulti000001"}));
}

// A device whose BLE step failed heard its answer: its time-out stays silent, then and later.
TEST_F(BleWifiMultierTest, ADeviceWhoseBLEStepFailedHearsNoTimeOut) {
  DualModeBehaviour refuses;
  refuses.credentialAnswer = 0x01;
  DualModeWifiJoin::Options never;
  never.neverRegister = true;
  auto peer = dualPeer("dualmultifail0000001", DualModeAdvertKind::wifi6, refuses, never);
  manager().stopListening(false);
  settle();
  multier->setConfig(wifiConfig(issuedRegisterString()));
  multier->appendDevice(advOf(peer.uuid));
  multier->startConfigWifi();
  ASSERT_TRUE(pacedUntil([&] { return multiDelegate->count("error") == 1; })) << ::testing::PrintToString(multiDelegate->taken());
  const auto answered = multiDelegate->taken();
  ASSERT_EQ(answered.size(), 2u) << ::testing::PrintToString(answered);
  EXPECT_EQ(answered[0], "start " + peer.uuid);
  EXPECT_EQ(answered[1].rfind("error ", 0), 0u);
  EXPECT_NE(answered[1], "error 106 " + peer.uuid);
  runFor(130, 1.0);
  EXPECT_EQ(multiDelegate->taken(), answered);
}

TEST_F(BleWifiMultierTest, RemovalSendsTheCancelEventOnlyWhilePending) {
  ActivatorEvents events;
  auto first = std::make_shared<VanyxBLEAdvModel>();
  first->uuid = "removemulti000000001";
  first->productId = "pidtest1";
  auto second = std::make_shared<VanyxBLEAdvModel>();
  second->uuid = "removemulti000000002";
  auto config = wifiConfig(issuedRegisterString());
  config->setExtendParams(Value{{"host", "h"}});
  multier->setConfig(config);
  multier->appendDevice(first);
  multier->appendDevice(second);
  multier->removeDevice(first);
  EXPECT_EQ(events.count(kVanyxBLEWifiPointCancel), 1u);
  const Value cancel = events.attributesOf(kVanyxBLEWifiPointCancel);
  EXPECT_EQ(cancel.value("uuid", ""), "removemulti000000001");
  EXPECT_EQ(cancel.value("pid", ""), "pidtest1");
  EXPECT_EQ(cancel.value("host", ""), "h");
  EXPECT_TRUE(cancel.contains("cancel_time"));
  // Analytics carry the 8-character token, never the secret.
  EXPECT_EQ(cancel.value("token", ""), config->token().substr(2, 8));
  multier->startConfigWifi();
  runFor(0.5);
  multier->removeDevice(second);
  multier->removeDevice(first);
  EXPECT_EQ(events.count(kVanyxBLEWifiPointCancel), 1u);
  EXPECT_EQ(multiDelegate->taken(), std::vector<std::string>{"start removemulti000000002"});
}

TEST_F(BleWifiMultierTest, ThePollReportsErrorsEveryCycleAndEndsOnExpire) {
  const std::string token = issuedRegisterString();
  pairing.registerFailedDevice(token.substr(2, 8),
                               Value{{"id", "vfailed01"}, {"errorCode", "DEVICE_ALREADY_BIND"}, {"errorMsg", "bound"}});
  multier->setConfig(wifiConfig(token));
  multier->startConfigWifi();
  runFor(5);
  // Cycles at 0, 2 and 4 s: each reports the failed entry again, with no device.
  EXPECT_EQ(multiDelegate->count("error"), 3u) << ::testing::PrintToString(multiDelegate->taken());
  for (const auto& line : multiDelegate->taken()) EXPECT_EQ(line.substr(line.size() - 2), " -");
  for (const auto& c : fixture.cloud().callsTo("halvine.m.device.list.token"))
    EXPECT_EQ(c.postData.value("token", ""), token.substr(2, 8));
  // A failed poll reaches the delegate every cycle; "EXPIRE" ends the polling while the run goes on.
  pairing.failApi("vanyx.m.device.list.token", "EXPIRE");
  const size_t before = fixture.cloud().callsTo("halvine.m.device.list.token").size();
  runFor(6);
  EXPECT_FALSE(multier->isPolling());
  EXPECT_TRUE(multier->activing());
  EXPECT_EQ(fixture.cloud().callsTo("halvine.m.device.list.token").size(), before + 1);
  pairing.restoreApi("vanyx.m.device.list.token");
  // A token of another length polls with the empty token.
  multier->stopConfigWifi();
  multier->setConfig(wifiConfig(token.substr(0, 13)));
  multier->startConfigWifi();
  runFor(0.5);
  EXPECT_EQ(fixture.cloud().callsTo("halvine.m.device.list.token").back().postData.value("token", "?"), "");
}

TEST_F(BleWifiMultierTest, BeaconWiFiDeviceReportsOncePerStageAndStatus) {
  multier->setConfig(wifiConfig(issuedRegisterString()));
  multier->startConfigWifi();
  struct Case {
    std::string uuid;
    int stage, status;
    bool reported;
  };
  const std::vector<Case> cases = {
      {"dc234e000001", 2, 5, true},  {"dc234e000001", 2, 5, false}, {"dc234e000001", 3, 5, true},
      {"dc234e000001", 2, 5, true},  {"dc234e000002", 2, 0, false}, {"dc234e000002", 1, 9, false},
      {"dc234e000002", 1, 7, true},
  };
  size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid + " " + std::to_string(c.stage) + std::to_string(c.status));
    NotificationCenter::defaultCenter().post(std::string(kVanyxBeaconWiFiErrorUploadNotification), nullptr,
                                             Value{{"uuid", c.uuid}, {"stage", c.stage}, {"status", c.status}});
    expected += c.reported;
    EXPECT_EQ(multiDelegate->count("error "), expected);
  }
  const auto lines = multiDelegate->taken();
  EXPECT_EQ(lines.front(), "error 5 -");
  // After a stop the object no longer listens.
  multier->stopConfigWifi();
  NotificationCenter::defaultCenter().post(std::string(kVanyxBeaconWiFiErrorUploadNotification), nullptr,
                                           Value{{"uuid", "dc234e000003"}, {"stage", 2}, {"status", 4}});
  EXPECT_EQ(multiDelegate->count("error "), expected);
}

TEST_F(BleWifiMultierTest, ABatchDeviceTheCloudRefusedTakesTheOrdinaryRoad) {
  const auto refused = beaconWiFiIdentity(7);
  beaconWiFi.refuse(refused.macText(), refused.uuid(), "DEVICE_NOT_ALLOWED");
  helper().discoveryBWDevice(refused.parsed());
  runFor(1.25);
  auto adv = refused.advModel();
  multier->setConfig(wifiConfig(issuedRegisterString()));
  multier->appendDevice(adv);
  EXPECT_EQ(helper().talvexDevices().size(), 1u);
  EXPECT_EQ(multier->pendingCount(), 0u);
  cacheDevice("vdevbwmaster00000001", "bwmasteruuid");
  auto master = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("vdevbwmaster00000001");
  // The master is known before the run, so nobody is paired alone; the batch hands the device back.
  helper().startActTalvexWithMaster(master);
  EXPECT_EQ(multier->pendingCount(), 1u);
  multier->startConfigWifi();
  runFor(0.5);
  // Handed back: an ordinary operation starts for it (it has no session, so no BLE step runs).
  EXPECT_EQ(multiDelegate->taken(), std::vector<std::string>{"start " + refused.uuid()});
  EXPECT_TRUE(helper().talvexDevices().empty());
  ASSERT_TRUE(multier->trackerOf(refused.uuid()));
}

}  // namespace
}  // namespace vanyx::blewifitest
