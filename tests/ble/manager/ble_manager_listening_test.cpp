// The BLE manager's listening policy: unpaired devices listed and reported (with the notification, also
// empty), the scan-type filter, bound devices of the home left alone by their connect type, devices bound
// elsewhere checked with the cloud, the multi-user road, automatic listening with its 0.8 s debounce on the
// manual clock, reachability, the key correction and plug-in discoveries.
#include "ble_manager_fixture.h"

#include "ble/frame/ble_device_error.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/manager/ble_biz_tools.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "ble/manager/smart_ble_manager_service_hooks.h"
#include "ble/session/secret_new_config.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/device_notifications.h"
#include "device_model/records/communication.h"
#include "platform/net/network_status_listener.h"

#include <set>

namespace vanyx::blemanagertest {
namespace {

class ListeningAppDelegate : public VanyxSmartBLEManagerDelegate {
 public:
  void didDiscoveryDeviceWithUUID(const std::string& uuid, const std::string& productKey) override {
    std::lock_guard lock(mutex);
    discoveries.push_back(uuid + "/" + productKey);
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return discoveries;
  }
  std::mutex mutex;
  std::vector<std::string> discoveries;
};

class BleManagerListeningTest : public BleManagerTest {
 protected:
  void SetUp() override {
    BleManagerTest::SetUp();
    manager().setDelegate(appDelegate);
    manager().scan()->agent();
    settle();
    observer = NotificationCenter::defaultCenter().addObserver(
        std::string(kNotificationBLEUnActiveDeviceUpdate), [this](const Notification& n) {
          std::lock_guard lock(mutex);
          reports.push_back(n.object);
        });
  }
  void TearDown() override {
    manager().stopListening(true);
    manager().setDelegate({});
    VanyxBLEStatusHandler::sharedInstance().setAutoScanning(true);
  }
  std::vector<Value> notified() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex);
    return reports;
  }
  // A session as the scanner hands it over: its advertisement bound or not, of one user or several.
  // A Security session manager (with `secure`) takes part in the forced delete.
  VanyxBLEDevicePtr scanned(const std::string& uuid, bool bound, bool multiUser = false, bool qrCode = false,
                            bool secure = false) {
    auto device = VanyxBLEDeviceInfo::initWithUUID(uuid, "");
    auto advModel = std::make_shared<VanyxBLEAdvModel>();
    advModel->uuid = uuid;
    advModel->productId = "pidtest1";
    advModel->isActive = bound;
    advModel->isQRCodeDevice = qrCode;
    if (secure) {
      auto config = VanyxBLESecretNewConfig::create();
      config->setDeviceInfo(device);
      device->setConfigManager(config);
    } else {
      device->setConfigManager(std::make_shared<CountingSession>());
    }
    device->updateFields([&](VanyxBLEDeviceFields& f) {
      f.advModel = advModel;
      f.businessType = multiUser ? kVanyxBLEBusinessTypeMultiUser : 0;
    });
    registry().addDeviceInfo(device);
    return device;
  }
  uint64_t stateOf(const std::string& uuid) {
    auto device = registry().findDeviceInfoWithUUID(uuid);
    return device ? device->state() : 999;
  }

  std::shared_ptr<ListeningAppDelegate> appDelegate = std::make_shared<ListeningAppDelegate>();
  std::mutex mutex;
  std::vector<Value> reports;
  // Last, so that it is removed (waiting for a call in flight) before what its block writes is destroyed.
  ObserverToken observer;
};

TEST_F(BleManagerListeningTest, AnAdvertisingUnpairedDeviceIsListedAndReportedWithTheNotification) {
  testbed::AdvertIdentity id;
  id.uuid = "vxlisten00000001";
  id.productId = "scanpid1";
  advertise(testbed::securityV4Advert(id));
  settle();
  manager().startListening(false);
  ASSERT_TRUE(pacedUntil([&] { return stateOf(id.uuid) == VanyxBLEDeviceStateKnown; }));
  ASSERT_TRUE(pacedUntil([&] { return !appDelegate->seen().empty(); }));
  EXPECT_EQ(appDelegate->seen().front(), id.uuid + "/scanpid1");
  auto posted = notified();
  ASSERT_FALSE(posted.empty());
  ASSERT_TRUE(posted.front().is_array());
  EXPECT_EQ(posted.front().at(0).value("uuid", ""), id.uuid);
  // A batch whose every session is skipped still posts, with an empty list.
  manager().didScanDevices({});
  posted = notified();
  EXPECT_EQ(posted.back(), Value::array());
}

TEST_F(BleManagerListeningTest, TheScanTypeFiltersUnpairedDevicesOnly) {
  struct Case {
    int64_t type;
    bool qrCode;
    bool listed;
  };
  const Case cases[] = {{1, false, true}, {1, true, false}, {2, false, false}, {2, true, true}, {3, true, true}, {0, false, true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << (c.qrCode ? " qr" : " ordinary"));
    const std::string uuid = "scantype" + std::to_string(n++);
    manager().setScanType(c.type);
    manager().routeScannedDevice(scanned(uuid, false, false, c.qrCode), false);
    EXPECT_EQ(stateOf(uuid) == VanyxBLEDeviceStateKnown, c.listed);
  }
}

TEST_F(BleManagerListeningTest, BoundDevicesAreNeverListedAndThoseOfOtherUsersAreCheckedWithTheCloud) {
  manager().setScanType(1);
  // A bound device of the home that the platform restores counts as paired even when its advert says unbound.
  cacheDevice("restored000000001", "restoreduuid00001", "", 1u << 10);
  auto restored = scanned("restoreduuid00001", false);
  manager().routeScannedDevice(restored, true);
  EXPECT_TRUE(restored->fields().advModel->isActive);

  // A device that calls itself bound but is not in the home: the cloud is asked (batched) and it stays bound.
  auto foreign = scanned("foreignbounduuid1", true, false, false, true);
  manager().routeScannedDevice(foreign, false);
  advance(1.6);
  waitForCloud();
  EXPECT_EQ(ble.bindStatusBatches().size(), 1u);
  EXPECT_NE(stateOf("foreignbounduuid1"), VanyxBLEDeviceStateKnown);
  testbed::drainMainQueue();
  EXPECT_TRUE(appDelegate->seen().empty());  // neither bound device was reported
}

TEST_F(BleManagerListeningTest, ConnectTypesTwoAndFourAreLeftAloneByListening) {
  for (int type : {2, 4}) {
    SCOPED_TRACE(type);
    const std::string uuid = "connecttype" + std::to_string(type);
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->setDevId("ctdev" + std::to_string(type));
    model->setUuid(uuid);
    model->setCapability(1u << 10);
    model->setHomeId(kHomeId);
    model->setConfigMetas(Value{{"bluetooth_connection", std::to_string(type) + "|1"}});
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
    auto device = scanned(uuid, true);
    if (VanyxBLEBizTools::getConfigConnectType(device) != static_cast<uint64_t>(type)) {
      GTEST_SKIP() << "connect type text not read as " << type;
    }
    manager().routeScannedDevice(device, false);
    advance(1.6);
    // Neither a connect (which would take the session out of the registry on failure) nor a bind check.
    EXPECT_TRUE(registry().findDeviceInfoWithUUID(uuid));
    EXPECT_TRUE(ble.bindStatusBatches().empty());
  }
}

// A device whose plan names an online local node is left to that node only when the node carries its DPs
// (the link's data model 2, a follower); with the link's data model 1 listening connects to it directly.
TEST_F(BleManagerListeningTest, OnlyADeviceItsOnlineLocalNodeCarriesIsLeftToTheNode) {
  // A session manager that counts the keyed connects asked of it; each fails at once.
  class ConnectCounting : public CountingSession {
   public:
    using CountingSession::connectWithDeviceInfo;
    void connectWithDeviceInfo(const VanyxBLEDevicePtr&, const std::string&, const std::optional<std::string>&,
                               const std::optional<std::string>&, VanyxSuccessHandler,
                               VanyxFailureError failure) override {
      ++connects;
      if (failure) failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(101, "connect failure"));
    }
    std::atomic<int> connects{0};
  };
  // The local node: a BLE device of the home, online.
  auto leader = std::make_shared<VanyxSmartDeviceModel>();
  leader->setDevId("localnode00000001");
  leader->setUuid("localnodeuuid0001");
  leader->setCapability(1u << 10);
  leader->setDeviceType(1);
  leader->setHomeId(kHomeId);
  VanyxCoreCacheService::sharedInstance().addDeviceModel(leader);
  testbed::waitForCoreCacheWrites();
  VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId("localnode00000001", true);
  auto node = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("localnode00000001");
  ASSERT_TRUE(node && node->isOnline());
  for (int64_t linkDataModel : {int64_t{1}, kVanyxLocalDataModelThroughNode}) {
    SCOPED_TRACE(linkDataModel);
    const std::string uuid = "linkmodeluuid000" + std::to_string(linkDataModel);
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->setDevId("linkmodeldev0000" + std::to_string(linkDataModel));
    model->setUuid(uuid);
    model->setCapability(1u << 10);
    model->setHomeId(kHomeId);
    auto plan = std::make_shared<VanyxSmartCommunication>();
    plan->setLocalCommunicationNode("localnode00000001");
    plan->setLocalNodeId(uuid);
    plan->setLocalDataModel(linkDataModel);
    model->setCommunication(plan);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
    auto device = scanned(uuid, true);
    auto session = std::make_shared<ConnectCounting>();
    device->setConfigManager(session);
    manager().routeScannedDevice(device, false);
    ASSERT_TRUE(pacedUntil([&] { return HttpSession::shared()->activeCount() == 0; }));
    advance(1.6);
    EXPECT_EQ(session->connects.load(), linkDataModel == kVanyxLocalDataModelThroughNode ? 0 : 1);
  }
}

TEST_F(BleManagerListeningTest, TheMultiUserRoadListsOnlyWhenTheCloudAnsweredOtherThan140) {
  struct Case {
    const char* uuid;
    testbed::WorldBle::BindState state;
    bool listed;
  };
  const Case cases[] = {{"multiuserdenied01", testbed::WorldBle::BindState::permissionDenied, false},
                        {"multiuserleftout1", testbed::WorldBle::BindState::leftOut, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid);
    ble.setBindState(c.uuid, c.state);
    manager().routeScannedDevice(scanned(c.uuid, true, true, false, true), false);
    advance(1.6);
    waitForCloud();
    testbed::drainMainQueue();
    EXPECT_EQ(stateOf(c.uuid) == VanyxBLEDeviceStateKnown, c.listed);
  }
  // The shared device bound elsewhere is listed without its product.
  auto seen = appDelegate->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "multiuserleftout1/");
  // An unbound multi-user device is listed whatever the scan type.
  manager().setScanType(2);
  manager().routeScannedDevice(scanned("multiuserfree0001", false, true), false);
  EXPECT_EQ(stateOf("multiuserfree0001"), VanyxBLEDeviceStateKnown);
}

TEST_F(BleManagerListeningTest, ABurstOfHomeChangesStartsListeningOnce0point8SecondsAfterTheLast) {
  auto model = cacheDevice("autolisten0000001", "autolistenuuid001", "", 1u << 10);
  manager().setScanType(0);
  for (int i = 0; i < 3; ++i) {
    NotificationCenter::defaultCenter().post(kNotificationCheckBLEDevice);
    advance(0.3);
  }
  advance(0.4);  // 0.7 s after the last
  EXPECT_EQ(manager().scanType(), 0);
  advance(0.2);
  EXPECT_EQ(manager().scanType(), 1);

  // With automatic scanning off nothing starts; lost reachability still does (a device of type 1).
  manager().stopListening(false);
  manager().setScanType(0);
  manager().setValue(false, "autoScanning");
  NotificationCenter::defaultCenter().post(kNotificationCheckBLEDevice);
  advance(1.0);
  EXPECT_EQ(manager().scanType(), 0);
  auto typed = std::make_shared<VanyxSmartDeviceModel>(*model);
  typed->setDeviceType(1);
  VanyxCoreCacheService::sharedInstance().addDeviceModel(typed);
  testbed::waitForCoreCacheWrites();
  NotificationCenter::defaultCenter().post(kVanyxNetworkReachabilityChangedNotification, nullptr, Value{{"status", 2}});
  EXPECT_EQ(manager().scanType(), 0);
  NotificationCenter::defaultCenter().post(kVanyxNetworkReachabilityChangedNotification, nullptr, Value{{"status", 0}});
  EXPECT_EQ(manager().scanType(), 1);
}

TEST_F(BleManagerListeningTest, TheKeyCorrectionAsksTheCloudOnlyForDevicesWithTheSecondGenerationSecret) {
  testbed::WorldBle::PairingDevice cloudSide;
  cloudSide.uuid = "correctuuid000001";
  cloudSide.devId = "correct0000000001";
  cloudSide.localKey = "correctedLocal01";
  cloudSide.secKey = "correctedSecret1";
  cloudSide.sign = "5151";
  ble.addPairingDevice(cloudSide);
  manager().setHomeId(std::nullopt);
  struct Case {
    const char* name;
    bool v2;
    bool executed;
    const char* outcome;
  };
  const Case cases[] = {{"no second-generation secret", false, false, "failure none"},
                        {"executed, keys from the cloud", true, true, "success correctedLocal01"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = scanned("correctuuid000001", true);
    device->updateFields([&](VanyxBLEDeviceFields& f) {
      f.devId = "correct0000000001";
      f.isSupportV2Secret = c.v2;
      f.isExecutedV2Secret = c.executed;
    });
    auto outcome = std::make_shared<std::string>();
    manager().correctBleSecretKey(
        device, [outcome](const Value& r) { *outcome = "success " + r.value("localKey", std::string("null")); },
        [outcome](const std::optional<VanyxError>& e) { *outcome = e ? "failure " + std::to_string(e->code) : "failure none"; });
    ASSERT_TRUE(pacedUntil([&] { return !outcome->empty(); }));
    EXPECT_EQ(*outcome, c.outcome);
  }
  auto asked = ble.callsOf("m.vanyx.device.keys.get.create");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].value("devId", ""), "correct0000000001");
  EXPECT_EQ(asked[0].value("_gid", "none"), "");  // no current home
}

TEST_F(BleManagerListeningTest, TheTimedScanReportsOnlyTheUsersOwnPairedDevices) {
  testbed::AdvertIdentity own, unpaired, foreign;
  own.uuid = "vxtimedown000001";
  own.bound = true;
  unpaired.uuid = "vxtimedfree00001";
  unpaired.mac = Bytes{0xDC, 0x23, 0x4D, 0x10, 0x20, 0x31};
  foreign.uuid = "vxtimedforeign01";
  foreign.bound = true;
  foreign.mac = Bytes{0xDC, 0x23, 0x4D, 0x10, 0x20, 0x32};
  cacheDevice("timedowndevice001", own.uuid, "", 1u << 10);
  for (const auto& id : {own, unpaired, foreign}) advertise(testbed::securityV4Advert(id));
  settle();
  auto mutex = std::make_shared<std::mutex>();
  auto found = std::make_shared<std::set<std::string>>();
  auto finished = std::make_shared<std::atomic<int>>(0);
  manager().scanActivatedDeviceWithTimeInterval(
      5,
      [mutex, found](const std::string& devId) {
        std::lock_guard lock(*mutex);
        found->insert(devId);
      },
      [finished] { ++*finished; });
  advance(4.9);
  EXPECT_EQ(finished->load(), 0);
  advance(0.2);
  testbed::drainMainQueue();
  EXPECT_EQ(finished->load(), 1);
  std::lock_guard lock(*mutex);
  EXPECT_EQ(*found, std::set<std::string>{"timedowndevice001"});
}

TEST_F(BleManagerListeningTest, APluginDiscoveryIsKeptForItsUuid) {
  auto reported = scanned("pluginuuid0000001", true);
  vanyxSmartBLEManagerHooks().storeScannedDevice("pluginuuid0000001", reported);
  EXPECT_EQ(manager().deviceMapping("pluginuuid0000001"), reported);
  EXPECT_FALSE(manager().deviceMapping("otheruuid"));
}

}  // namespace
}  // namespace vanyx::blemanagertest
