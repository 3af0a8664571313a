// The BLE manager as the SDK's start makes it: its hooks, settings, listening primitives on the real scanner,
// Bluetooth state, and the logout, termination, gateway-removed, connected and batch-disconnect handling.
#include "ble_manager_fixture.h"

#include <set>
#include <thread>

#include "ble/core/smart_ble_manager_hooks.h"
#include "ble/manager/smart_ble_manager_service_hooks.h"
#include "ble/session/smart_ble_local_device.h"
#include "ble/session/secret_new_config.h"
#include "ble/session/session_scan_hook.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/device_dps_cache_helper.h"
#include "device_model/device_notifications.h"
#include "sdk/user_notifications.h"

namespace vanyx::blemanagertest {
namespace {

testbed::AdvertIdentity identity(int n, bool bound = false) {
  testbed::AdvertIdentity id;
  id.uuid = "vxmgr000000000" + std::string(n < 10 ? "0" : "") + std::to_string(n);
  id.bound = bound;
  id.mac = Bytes{0xDC, 0x23, 0x4D, 0x30, 0x40, static_cast<uint8_t>(n)};
  return id;
}

// Sessions a scan handler received, by uuid.
class Received {
 public:
  VanyxBLEScanDeviceHandler handler() {
    return [this](const VanyxBLEDevicePtr& device, bool) {
      std::lock_guard lock(mutex_);
      uuids_.insert(device->uuid());
    };
  }
  std::set<std::string> uuids() const {
    std::lock_guard lock(mutex_);
    return uuids_;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> uuids_;
};

TEST_F(BleManagerTest, TheStartMakesTheManagerAndInstallsItsHooks) {
  ASSERT_TRUE(VanyxSmartBLEManager::exists());
  EXPECT_EQ(registry().findMacDelegate().get(), &manager());
  EXPECT_TRUE(registry().bleMacFind_enable());

  auto hooks = vanyxSmartBLEManagerHooks();
  EXPECT_TRUE(hooks.dual_mode_device_unbind_enable());
  manager().setValue(false, "bwAutoResetEnable");
  EXPECT_FALSE(vanyxSmartBLEManagerHooks().dual_mode_device_unbind_enable());
  // The offline-notice guard is the status handler's: a second notice at once is refused.
  EXPECT_FALSE(hooks.isOfflineNoticeSuppressed("hook-uuid"));
  EXPECT_TRUE(hooks.isOfflineNoticeSuppressed("hook-uuid"));
  // A session a scan plug-in reports lands in the manager's map.
  auto reported = VanyxBLEDeviceInfo::initWithUUID("plugin-uuid", "");
  hooks.storeScannedDevice("plugin-uuid", reported);
  EXPECT_EQ(manager().deviceMapping("plugin-uuid"), reported);
  EXPECT_FALSE(manager().deviceMapping("other"));
  // The power state is the scanner's agent's (which reports it once it has joined the radio).
  manager().scan()->agent();
  settle();
  EXPECT_TRUE(hooks.isPoweredOn());
  EXPECT_EQ(vanyxBLEPairingScannerIfMade()->delegate().get(), &manager());

  // The sessions' scan restart runs the manager's listening scan: an advertising device gets listed.
  advertise(testbed::securityV4Advert(identity(1)));
  settle();
  vanyxBLEStartListenCore(true, {}, 0);
  advance(0.5);
  EXPECT_TRUE(registry().findDeviceInfoWithUUID(identity(1).uuid));
}

TEST_F(BleManagerTest, SharedInstanceFromTwoThreadsIsOneManager) {
  VanyxSmartBLEManager* seen[2] = {nullptr, nullptr};
  std::thread a([&] { seen[0] = &VanyxSmartBLEManager::sharedInstance(); });
  std::thread b([&] { seen[1] = &VanyxSmartBLEManager::sharedInstance(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], &manager());
}

TEST_F(BleManagerTest, SettingsByKey) {
  manager().setValue(false, "autoScanning");
  EXPECT_FALSE(statusHandler().autoScanning());
  manager().setValue(true, "callbackWithScanDevicesCache");
  EXPECT_TRUE(manager().callbackWithScanDevicesCache());
  manager().setValue(false, "bwMacConfigEnable");
  EXPECT_FALSE(registry().bleMacFind_enable());
  manager().setValue(4711, "homeId");
  EXPECT_EQ(manager().homeId(), 4711);
  bool plugAndPlay = false;
  VanyxSmartBLEManagerServiceHooks service;
  service.setSupportPlugplay = [&](bool on) { plugAndPlay = on; };
  vanyxInstallSmartBLEManagerServiceHooks(service);
  manager().setValue(1, "supportPlugplay");
  EXPECT_TRUE(plugAndPlay);
  auto plugin = std::make_shared<VanyxBLEScanPlugin>();
  manager().setValue(nullptr, "scanProtocol", std::any(plugin));
  ASSERT_EQ(manager().scanProtocolMap().size(), 1u);
  EXPECT_EQ(vanyxSmartBLEManagerHooks().scanProtocolMap().front(), plugin);
  // Unknown keys change nothing.
  manager().setValue(true, "noSuchKey");
  manager().setValue(true, "homeIdentifier");
  EXPECT_EQ(manager().homeId(), 4711);
  EXPECT_FALSE(statusHandler().autoScanning());
  vanyxResetSmartBLEManagerServiceHooks();
}

TEST_F(BleManagerTest, ASecondListeningStartKeepsTheFirstHandlerAndStopClearsListedDevicesOnlyWhenAsked) {
  advertise(testbed::securityV4Advert(identity(1)));
  advertise(testbed::securityV4Advert(identity(2, true)));
  manager().scan()->agent();  // the radio reports its power before listening starts, as on a running phone
  settle();
  Received first, second;
  manager().startListenCore(true, first.handler(), {}, 0);
  const std::set<std::string> both{identity(1).uuid, identity(2).uuid};
  EXPECT_TRUE(pacedUntil([&] { return first.uuids() == both; }));

  manager().stopListening(false);
  EXPECT_EQ(registry().findAllDeviceInfo().size(), 2u);  // kept
  manager().startListenCore(true, second.handler(), {}, 0);
  advance(0.5);
  EXPECT_TRUE(second.uuids().empty());  // the first wrapper stays installed
  EXPECT_EQ(first.uuids(), both);

  // With cache clearing the unbound listed device goes; the bound one of a single user stays.
  manager().stopListening(true);
  EXPECT_FALSE(registry().findDeviceInfoWithUUID(identity(1).uuid));
  EXPECT_TRUE(registry().findDeviceInfoWithUUID(identity(2).uuid));
}

TEST_F(BleManagerTest, BluetoothStateReachesTheDelegateOnTheMainQueueAndTheConfig) {
  auto delegate = std::make_shared<RecordingManagerDelegate>();
  manager().setDelegate(delegate);
  manager().scan()->agent();
  settle();
  VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId("dev-online", true);
  air->setPhoneState(BleManagerState::poweredOff);
  settle();
  EXPECT_FALSE(VanyxSDKConfig::sharedInstance().bleState());
  EXPECT_FALSE(manager().isPoweredOn());
  EXPECT_TRUE(VanyxBLEOnlineStatus::sharedInstance().bleList().empty());  // cleared when it went off
  air->setPhoneState(BleManagerState::poweredOn);
  settle();
  EXPECT_TRUE(VanyxSDKConfig::sharedInstance().bleState());
  std::lock_guard lock(delegate->mutex);
  ASSERT_GE(delegate->states.size(), 2u);
  EXPECT_FALSE(delegate->states[delegate->states.size() - 2]);
  EXPECT_TRUE(delegate->states.back());
  EXPECT_TRUE(delegate->allOnMain);
}

// Records, when the scanner reports it stopped, what logout had done by then.
class StopWitness : public VanyxBLEScanDelegate {
 public:
  void scanHasStopped() override {
    bleListAtStop = VanyxBLEOnlineStatus::sharedInstance().bleList();
    disconnectsAtStop = config ? config->disconnects.load() : -1;
  }
  std::shared_ptr<CountingSession> config;
  Value bleListAtStop = "not stopped";
  int disconnectsAtStop = -1;
};

TEST_F(BleManagerTest, LogoutDisconnectsEverySessionAndClearsTheOnlineListBeforeListeningStops) {
  auto connected = session("logout-1", VanyxBLEDeviceStateConnected);
  auto upgrading = session("logout-2", VanyxBLEDeviceStateUpgrading);
  session("logout-listed", VanyxBLEDeviceStateKnown);
  VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId("dev-online", true);
  auto witness = std::make_shared<StopWitness>();
  witness->config = connected;
  manager().setScanDelegate(witness);

  ASSERT_TRUE(run([](VanyxSuccessHandler ok, VanyxFailureError fail) { VanyxSmartUser::sharedInstance().loginOut(ok, fail); }));
  settle();
  EXPECT_EQ(connected->disconnects, 1);
  EXPECT_EQ(upgrading->disconnects, 1);
  EXPECT_EQ(witness->disconnectsAtStop, 1);
  EXPECT_TRUE(witness->bleListAtStop.empty()) << witness->bleListAtStop.dump();
  // Every session was marked offline first, so the listed one is no longer among the listed devices.
  EXPECT_EQ(registry().findDeviceInfoWithUUID("logout-listed")->state(), VanyxBLEDeviceStateOffline);
  EXPECT_EQ(registry().findDeviceInfoWithUUID("logout-1")->state(), VanyxBLEDeviceStateOffline);
}

TEST_F(BleManagerTest, TerminationDisconnectsOnlyWhenTheHostAsksForIt) {
  for (bool disconnect : {false, true}) {
    SCOPED_TRACE(disconnect);
    VanyxSDKConfig::sharedInstance().setDisconnectBleTerminaled(disconnect);
    auto connected = session("term-" + std::to_string(disconnect), VanyxBLEDeviceStateConnected);
    session("term-listed", VanyxBLEDeviceStateKnown);
    NotificationCenter::defaultCenter().post(UIApplicationWillTerminateNotification);
    EXPECT_EQ(connected->disconnects, disconnect ? 1 : 0);
    EXPECT_EQ(static_cast<bool>(registry().findDeviceInfoWithUUID("term-listed")), !disconnect);
  }
}

TEST_F(BleManagerTest, AGatewayRemovedIsDroppedThreeSecondsLaterOnlyWhenNoDeviceObjectRemains) {
  NotificationLog log({kNotificationClearRmActiveList});
  for (bool stillCached : {true, false}) {
    SCOPED_TRACE(stillCached);
    const std::string gwId = stillCached ? "gw-cached" : "gw-gone";
    auto config = session("uuid-" + gwId, VanyxBLEDeviceStateConnected, [&](auto& f) { f.devId = gwId; });
    if (stillCached) cacheDevice(gwId, "uuid-" + gwId);
    const size_t before = log.count(kNotificationClearRmActiveList);
    NotificationCenter::defaultCenter().post(kNotificationGatewayRemoved, Value{{"gwId", gwId}});
    advance(2.9);
    EXPECT_EQ(config->disconnects, 0);
    EXPECT_EQ(log.count(kNotificationClearRmActiveList), before);
    advance(0.2);
    EXPECT_EQ(log.count(kNotificationClearRmActiveList), before + 1);
    EXPECT_EQ(static_cast<bool>(registry().findDeviceInfoWithUUID("uuid-" + gwId)), stillCached);
    EXPECT_EQ(config->disconnects > 0, !stillCached);
  }
  // An empty gateway id is ignored.
  NotificationCenter::defaultCenter().post(kNotificationGatewayRemoved, Value{{"gwId", ""}});
  const size_t before = log.count(kNotificationClearRmActiveList);
  advance(3.1);
  EXPECT_EQ(log.count(kNotificationClearRmActiveList), before);
}

TEST_F(BleManagerTest, BatchDisconnectLeavesExcludedUnconnectedAndUncachedSessionsAlone) {
  struct Case {
    const char* devId;
    uint64_t state;
    bool cached;
    bool disconnected;
  };
  const Case cases[] = {
      {"batch-excluded", VanyxBLEDeviceStateConnected, true, false},
      {"batch-connected", VanyxBLEDeviceStateConnected, true, true},
      {"batch-pairing", VanyxBLEDeviceStateConnected, false, false},
      {"batch-listed", VanyxBLEDeviceStateKnown, true, false},
      {"batch-offline", VanyxBLEDeviceStateOffline, true, false},
  };
  std::vector<std::shared_ptr<CountingSession>> configs;
  for (const auto& c : cases) {
    configs.push_back(session(std::string("uuid-") + c.devId, c.state, [&](auto& f) { f.devId = c.devId; }));
    if (c.cached) cacheDevice(c.devId, std::string("uuid-") + c.devId);
  }
  VanyxSDKConfig::sharedInstance().setEnableBatchDisconnectBle(false);
  manager().disconnectAllBleDevicesExcludeDevIds({"batch-excluded"});
  for (const auto& config : configs) EXPECT_EQ(config->disconnects, 0);
  VanyxSDKConfig::sharedInstance().setEnableBatchDisconnectBle(true);
  manager().disconnectAllBleDevicesExcludeDevIds({"batch-excluded"});
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(configs[i]->disconnects, cases[i].disconnected ? 1 : 0) << cases[i].devId;
  }
}

TEST_F(BleManagerTest, AConnectedDeviceWithTheExtensionBitHasItsModuleActivated) {
  std::vector<std::string> activated;
  VanyxSmartBLEManagerServiceHooks service;
  service.activateExtendedModule = [&](const std::string& devId, bool automatic, VanyxSuccessHandler, VanyxFailureError) {
    if (automatic) activated.push_back(devId);
  };
  vanyxInstallSmartBLEManagerServiceHooks(service);
  session("uuid-ext", VanyxBLEDeviceStateConnected, [](auto& f) {
    f.bleCapability = "10";  // bit 4
    f.devId = "dev-ext";
  });
  session("uuid-plain", VanyxBLEDeviceStateConnected, [](auto& f) { f.bleCapability = "0F"; });  // bits 0-3
  cacheDevice("dev-ext", "uuid-ext");
  cacheDevice("dev-plain", "uuid-plain");
  auto& center = NotificationCenter::defaultCenter();
  center.post(kNotificationBLEDeviceConnecting, Value{{"state", "CONNECTING"}, {"devId", "dev-ext"}});
  center.post(kNotificationBLEDeviceConnecting, Value{{"state", "CONNECTED"}, {"devId", "dev-plain"}});
  center.post(kNotificationBLEDeviceConnecting, Value{{"state", "CONNECTED"}, {"devId", "dev-ext"}});
  center.post(kNotificationBLEDeviceConnecting, Value{{"state", "CONNECTED"}, {"devId", "dev-unknown"}});
  EXPECT_EQ(activated, std::vector<std::string>{"dev-ext"});
  // After pairing the module is activated two seconds later, for a session with the bit only.
  manager().activeExtModule(registry().findDeviceInfoWithUUID("uuid-plain"));
  manager().activeExtModule(registry().findDeviceInfoWithUUID("uuid-ext"));
  advance(1.9);
  EXPECT_EQ(activated.size(), 1u);
  advance(0.2);
  EXPECT_EQ(activated, (std::vector<std::string>{"dev-ext", "dev-ext"}));
  vanyxResetSmartBLEManagerServiceHooks();
}

TEST_F(BleManagerTest, FollowerCallsForUnknownDevicesFailAndALocalDeviceDisconnects) {
  // The leader/follower service answers each call once, on the main queue.
  std::vector<int64_t> codes;
  auto record = [&](const VanyxError& e) { codes.push_back(e.code); };
  manager().bindSlaveDeviceWithSlaveDeviceId("s", "m", [] { ADD_FAILURE(); }, record);
  manager().unBindSlaveDeviceWithSlaveDeviceId("s", [] { ADD_FAILURE(); }, record);
  manager().syncSlaveDeviceWithMasterDeviceId("m", [] { ADD_FAILURE(); }, record);
  manager().querySlaveInfoWithMasterDeviceId("m", [](const Value&) { ADD_FAILURE(); }, record);
  manager().querySlaveDpsWithSlaveDeviceId("s", [](const Value&) { ADD_FAILURE(); }, record);
  settle();
  EXPECT_EQ(codes, (std::vector<int64_t>{110, -1, -1, -1, -1}));

  auto config = session("uuid-local", VanyxBLEDeviceStateConnected);
  VanyxSmartBLELocalDevice::create(registry().findDeviceInfoWithUUID("uuid-local"))->disconnect();
  EXPECT_EQ(config->disconnects, 1);
}

// A Security session manager that records the commands it is asked to send.
class CommandRecorder : public VanyxBLESecretNewConfig {
 public:
  CommandRecorder() = default;
  void publishCommandWithDeviceInfo(const VanyxBLEDevicePtr&, uint64_t type, const Bytes& data, double, bool,
                                    VanyxBLEDataSuccess, VanyxFailureError) override {
    std::lock_guard lock(mutex);
    commands.emplace_back(type, data);
  }
  std::mutex mutex;
  std::vector<std::pair<uint64_t, Bytes>> commands;
};

TEST_F(BleManagerTest, AConnectedDeviceWithAccessoriesInItsFirmwareRecordIsAskedForThem) {
  for (bool accessories : {false, true}) {
    SCOPED_TRACE(accessories);
    const std::string devId = accessories ? "dev-fit" : "dev-nofit";
    auto device = VanyxBLEDeviceInfo::initWithUUID("uuid-" + devId, "");
    auto config = std::make_shared<CommandRecorder>();
    device->setConfigManager(config);
    device->updateFields([](auto& f) { f.state = VanyxBLEDeviceStateConnected; });
    registry().addDeviceInfo(device);
    cacheDevice(devId, "uuid-" + devId);
    auto ota = std::make_shared<VanyxSmartDeviceOTAModel>();
    ota->setDevId(devId);
    ota->setBluetoothCapability(accessories ? "200" : "1FF");  // bit 9, or bits 0-8
    VanyxCoreCacheService::sharedInstance().updateDeviceOtaModel(ota);
    testbed::waitForCoreCacheWrites();
    NotificationCenter::defaultCenter().post(kNotificationBLEDeviceConnecting, Value{{"state", "CONNECTED"}, {"devId", devId}});
    std::lock_guard lock(config->mutex);
    if (accessories) {
      ASSERT_EQ(config->commands.size(), 1u);
      EXPECT_EQ(config->commands[0].second, (Bytes{0x00, 0x01, 0x00}));  // not an active query
    } else {
      EXPECT_TRUE(config->commands.empty());
    }
  }
}

TEST_F(BleManagerTest, ADualModeDeviceWhoseBleChannelComesFirstIsSyncedWhenItsLinkEnds) {
  cacheDevice("dev-dm", "uuid-dm", "", (1ull << 10) | 1);
  waitForCloud();
  fixture.cloud().clearCalls();
  auto device = VanyxBLEDeviceInfo::initWithUUID("uuid-dm", "");
  device->updateFields([](auto& f) {
    f.devId = "dev-dm";
    f.isBLEChannelFirst = false;
  });
  manager().syncDevice2Cloud(device);
  waitForCloud();
  EXPECT_TRUE(fixture.cloud().calls().empty());
  device->updateFields([](auto& f) { f.isBLEChannelFirst = true; });
  manager().syncDevice2Cloud(device);
  waitForCloud();
  EXPECT_FALSE(fixture.cloud().calls().empty());
}

TEST_F(BleManagerTest, TheRegistryFindsASessionByMacThroughTheManager) {
  cacheDevice("dev-mac", "uuid-phone", "A1:B2:C3:D4:E5:F6");
  EXPECT_EQ(manager().findDeviceMacFromUUID("uuid-phone"), "A1:B2:C3:D4:E5:F6");
  EXPECT_EQ(manager().findDeviceMacFromUUID(""), "");
  EXPECT_EQ(manager().findDeviceMacFromUUID("uuid-none"), "");
  session("a1b2c3d4e5f6", VanyxBLEDeviceStateKnown);
  auto found = registry().findDeviceInfoWithUUID("uuid-phone");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->uuid(), "a1b2c3d4e5f6");
}

TEST_F(BleManagerTest, CategoryInfoOfAConnectingDevice) {
  auto model = cacheDevice("dev-cat", "uuid-cat");
  model->setCategory("dj");
  model->setCategoryCode("wf_ble_dj");
  manager().addLogCategoryInfoWithDeviceModel(model);
  auto info = registry().getDeviceCategoryInfoWithKey("dev-cat");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->subCategory, "dj");
  EXPECT_EQ(info->thirdCategory, "wf_ble_dj");
  EXPECT_FALSE(info->category.empty());
  registry().removeAllDeviceCategoryInfo();
  EXPECT_FALSE(registry().getDeviceCategoryInfoWithKey("dev-cat"));
}

}  // namespace
}  // namespace vanyx::blemanagertest
