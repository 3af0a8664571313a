// The scanner on the virtual air: sessions for every kind of advertisement, de-duplication by key bytes,
// sessions that keep their link, scan-and-connect, power and disconnect events, devices the system holds
// connected, device search and the background filter.
#include <map>
#include <set>
#include <typeinfo>

#include "ble/frame/ble_device_error.h"
#include "ble/frame/cryptology_protocol.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/scanner/scan_adv_cache.h"
#include "ble/frame/scan/ble_scan_fixture.h"
#include "ble/session/ble_factory.h"
#include "ble/core/config_protocol.h"
#include "ble/session/device_info.h"
#include "testbed/ble/security_ble_device.h"

namespace vanyx::blescantest {
namespace {

using testbed::AdvertIdentity;

AdvertIdentity identity(int n, bool bound = false) {
  AdvertIdentity id;
  id.uuid = "vxscan00000000" + std::string(n < 10 ? "0" : "") + std::to_string(n);
  id.bound = bound;
  id.mac = Bytes{0xDC, 0x23, 0x4D, 0x10, 0x20, static_cast<uint8_t>(n)};
  return id;
}

TEST_F(BleScanTest, EachKindOfAdvertRegistersASessionOfItsGeneration) {
  struct Case {
    const char* name;
    BleAdvertisementData advertisement;
    std::string uuid;
    uint32_t bleType;
  };
  const std::vector<Case> cases = {
      {"security v2", testbed::securityV2Advert(identity(1)), identity(1).uuid, 5},
      {"security v2 dual mode", testbed::securityV2Advert(identity(2), 0x01), identity(2).uuid, 6},
      {"security v3", testbed::securityV3Advert(identity(3)), identity(3).uuid, 5},
      {"security v3 dual mode", testbed::securityV3Advert(identity(4), 0x0004, 0x08), identity(4).uuid, 7},
      {"security v4", testbed::securityV4Advert(identity(5, true)), identity(5).uuid, 5},
      {"security v4 by MAC", testbed::securityV4Advert(identity(6), 0x0001, 0x00, true), macHex(identity(6).mac), 5},
      {"plus", testbed::plusAdvert(identity(7)), identity(7).uuid, 3},
      {"classic", testbed::classicAdvert(identity(8)), identity(8).uuid, 2},
      {"classic dual mode", testbed::classicDualModeAdvert(identity(9)), macHex(identity(9).mac), 4},
  };
  for (const auto& c : cases) put(c.advertisement);
  put(testbed::foreignAdvert());
  HandedOut found;
  scanner()->startScan(true, found.handler());
  advance(0.5);

  auto& registry = VanyxBLEStatusService::sharedInstance();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = registry.findDeviceInfoWithUUID(c.uuid, "");
    ASSERT_TRUE(device);
    EXPECT_EQ(found.countOf(c.uuid), 1u);
    const auto fields = device->fields();
    ASSERT_TRUE(fields.advModel);
    EXPECT_EQ(fields.advModel->bleType, c.bleType);
    ASSERT_TRUE(device->configManager() && device->configManager()->cryptologyManager());
    auto config = device->configManager();
    auto codec = config->cryptologyManager();
    auto expectedConfig = VanyxBLEFactory::fetchConfigWithType(c.bleType);
    auto expectedCodec = VanyxBLEFactory::fetchCYWithType(c.bleType);
    // The objects named first: typeid of a call's result reads as if the call were not evaluated.
    const auto &made = *config, &wanted = *expectedConfig;
    const auto &madeCodec = *codec, &wantedCodec = *expectedCodec;
    EXPECT_EQ(typeid(made), typeid(wanted));
    EXPECT_EQ(typeid(madeCodec), typeid(wantedCodec));
    EXPECT_FALSE(fields.isFromeSysBle);
  }
  EXPECT_EQ(registry.findAllDeviceInfo().size(), cases.size());
  EXPECT_EQ(found.devices().size(), cases.size());
}

TEST_F(BleScanTest, IdenticalKeyBytesFromASecondDeviceAreIgnored) {
  const auto advertisement = testbed::securityV4Advert(identity(1));
  auto first = put(advertisement);
  HandedOut found;
  scanner()->startScan(true, found.handler());
  advance(0.5);
  ASSERT_EQ(found.countOf(identity(1).uuid), 1u);
  auto firstSession = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(identity(1).uuid, "");
  ASSERT_TRUE(firstSession);

  // A second radio sends the very same bytes (a copy of the first device's advertisement).
  auto copy = put(advertisement);
  advance(0.5);
  EXPECT_EQ(found.countOf(identity(1).uuid), 1u);
  auto session = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(identity(1).uuid, "");
  EXPECT_EQ(session, firstSession);
  EXPECT_EQ(session->fields().peripheral->UUIDString(), first->identifier());
}

TEST_F(BleScanTest, RepeatsBelowVersionThreeAreResolvedEveryTimeAndLaterOnesOnce) {
  struct Case {
    const char* name;
    BleAdvertisementData advertisement;
    std::string uuid;
    size_t handedOut;
  };
  const std::vector<Case> cases = {
      {"classic", testbed::classicAdvert(identity(1)), identity(1).uuid, 3},
      {"security v2", testbed::securityV2Advert(identity(2)), identity(2).uuid, 3},
      {"security v3", testbed::securityV3Advert(identity(3)), identity(3).uuid, 1},
      {"security v4", testbed::securityV4Advert(identity(4)), identity(4).uuid, 1},
  };
  std::vector<std::shared_ptr<testbed::AdvertisingDevice>> sims;
  for (const auto& c : cases) sims.push_back(put(c.advertisement));
  HandedOut found;
  scanner()->startScan(true, found.handler());
  advance(0.5);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto wrapper = wrapperOf(*sims[i]);
    ASSERT_TRUE(wrapper);
    vanyxsdk_dispatch_sync_on_main_thread([&] {
      scanner()->handlerPeripheral(wrapper, true, VanyxBLEScanHandlerKind::scanHandler);
      scanner()->handlerPeripheral(wrapper, true, VanyxBLEScanHandlerKind::scanHandler);
    });
    EXPECT_EQ(found.countOf(cases[i].uuid), cases[i].handedOut);
  }
}

TEST_F(BleScanTest, AVersionFourDeviceWhoseServiceDataChangesGetsANewSessionUnlessItIsLinked) {
  const auto id = identity(1);
  auto sim = put(testbed::securityV4Advert(id));
  HandedOut found;
  scanner()->startScan(true, found.handler());
  advance(0.5);
  auto& registry = VanyxBLEStatusService::sharedInstance();
  auto before = registry.findDeviceInfoWithUUID(id.uuid, "");
  ASSERT_TRUE(before);

  sim->advertise(testbed::securityV4Advert(id, 0x0001, 0x00, false, Bytes{0x01}));
  advance(0.5);
  auto after = registry.findDeviceInfoWithUUID(id.uuid, "");
  ASSERT_TRUE(after);
  EXPECT_NE(after, before);
  EXPECT_EQ(found.countOf(id.uuid), 2u);

  // Connecting, connected and updating sessions are left alone, whatever the device advertises.
  uint8_t variant = 2;
  for (uint64_t state : {VanyxBLEDeviceStateConnecting, VanyxBLEDeviceStateConnected, VanyxBLEDeviceStateUpgrading}) {
    SCOPED_TRACE(state);
    registry.updateDeviceInfo(id.uuid, state);
    auto linked = registry.findDeviceInfoWithUUID(id.uuid, "");
    const size_t handed = found.countOf(id.uuid);
    sim->advertise(testbed::securityV4Advert(id, 0x0001, 0x00, false, Bytes{variant++}));
    advance(0.5);
    EXPECT_EQ(registry.findDeviceInfoWithUUID(id.uuid, ""), linked);
    EXPECT_EQ(linked->state(), state);
    EXPECT_EQ(found.countOf(id.uuid), handed);
  }
}

TEST_F(BleScanTest, ScanAndConnectFindsItsTargetByUuidOrMacAndOtherwiseFailsAfterFortySeconds) {
  const auto byUuid = identity(1);
  const auto byMac = identity(2);
  put(testbed::securityV4Advert(identity(3)));  // a bystander
  put(testbed::securityV4Advert(byUuid));
  put(testbed::securityV4Advert(byMac, 0x0001, 0x00, true));

  struct Outcome {
    std::mutex mutex;
    std::vector<std::string> connected;
    std::vector<int64_t> failures;
  };
  auto outcome = std::make_shared<Outcome>();
  auto connectHandler = [outcome](const VanyxBLEDevicePtr& device, bool) {
    std::lock_guard lock(outcome->mutex);
    outcome->connected.push_back(device->uuid());
  };
  auto failure = [outcome](const VanyxError& error) {
    std::lock_guard lock(outcome->mutex);
    outcome->failures.push_back(error.code);
  };
  auto snapshot = [outcome] {
    std::lock_guard lock(outcome->mutex);
    return std::make_pair(outcome->connected, outcome->failures);
  };

  scanner()->startScanAndConnectDevice(byUuid.uuid, connectHandler, nullptr, failure);
  advance(0.5);
  EXPECT_EQ(snapshot().first, std::vector<std::string>{byUuid.uuid});

  auto macTarget = VanyxBLEDeviceInfo::initWithUUID("", "DC:23:4D:10:20:02");
  scanner()->startScanAndConnectAdvInfo(macTarget, connectHandler, nullptr, failure);
  advance(0.5);
  EXPECT_EQ(snapshot().first, (std::vector<std::string>{byUuid.uuid, macHex(byMac.mac)}));
  advance(41);
  EXPECT_TRUE(snapshot().second.empty());  // matched: the guard was stopped

  scanner()->startScanAndConnectDevice("vxnobody00000000", connectHandler, nullptr, failure);
  advance(39.5);
  EXPECT_TRUE(snapshot().second.empty());
  advance(1);
  EXPECT_EQ(snapshot().second, std::vector<int64_t>{kVanyxBLEScanErrorTimeout});
  // Reported once: the device showing up later no longer reaches the handler.
  put(testbed::securityV4Advert(AdvertIdentity{"vxnobody00000000", "scanpid1", {1, 2, 3, 4, 5, 6}, false}));
  advance(0.5);
  EXPECT_EQ(snapshot().first.size(), 2u);
  EXPECT_EQ(snapshot().second.size(), 1u);

  // A newer request ends a pending one: its caller hears of it at once, and only the newer one times out.
  scanner()->startScanAndConnectDevice("vxnobody00000001", connectHandler, nullptr, failure);
  advance(10);
  scanner()->startScanAndConnectDevice("vxnobody00000002", connectHandler, nullptr, failure);
  advance(0.1);
  EXPECT_EQ(snapshot().second, (std::vector<int64_t>{kVanyxBLEScanErrorTimeout, VanyxBLEErrorConfigCancel}));
  advance(41);
  EXPECT_EQ(snapshot().second,
            (std::vector<int64_t>{kVanyxBLEScanErrorTimeout, VanyxBLEErrorConfigCancel, kVanyxBLEScanErrorTimeout}));
}

TEST_F(BleScanTest, PowerOffDisconnectsEverySessionAndPowerOnRestartsTheScan) {
  put(testbed::securityV4Advert(identity(1)));
  HandedOut found;
  scanner()->startScan(true, found.handler());
  advance(0.5);
  auto& registry = VanyxBLEStatusService::sharedInstance();
  registry.updateDeviceInfo(identity(1).uuid, VanyxBLEDeviceStateConnected);
  testbed::NotificationLog notes({kNotificationBLESecretEDeviceDisconnect});

  air->setPhoneState(BleManagerState::poweredOff);
  advance(0.1);
  auto posted = notes.posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].userInfo["uuid"], identity(1).uuid);

  air->setPhoneState(BleManagerState::poweredOn);
  advance(0.1);
  put(testbed::securityV4Advert(identity(2)));
  advance(0.5);
  EXPECT_EQ(found.countOf(identity(2).uuid), 1u);
}

TEST_F(BleScanTest, ADeviceThatDisconnectsDuringAnUpdateEndsTheUpdateThenReportsTheDisconnect) {
  const auto id = identity(1);
  auto sim = put(testbed::securityV4Advert(id));
  sim->addService(BleUuid::from16(0xFD50))
      .addCharacteristic(BleUuid::from16(0xFD50), *BleUuid::fromString("00000002-0000-1001-8001-00805F9B07D0"),
                         kBlePropertyNotify)
      .publish();
  HandedOut found;
  scanner()->startScan(true, found.handler());
  advance(0.5);
  auto& registry = VanyxBLEStatusService::sharedInstance();
  auto device = registry.findDeviceInfoWithUUID(id.uuid, "");
  ASSERT_TRUE(device);
  device->updateFields([](VanyxBLEDeviceFields& f) { f.devId = "vdev1"; });
  auto wrapper = wrapperOf(*sim);
  auto linked = std::make_shared<std::atomic<bool>>(false);
  scanner()->agent()->connectPeripheral(wrapper, "", "fd50", -1,
                                        [linked](const auto&, const std::optional<VanyxError>& e) { *linked = !e; });
  ASSERT_TRUE(advanceUntil([&] { return linked->load(); }));
  registry.updateDeviceInfo(id.uuid, VanyxBLEDeviceStateUpgrading);

  testbed::NotificationLog notes({kNotificationBLSecretEDeviceOTAStatusEnd,
                             kNotificationBLEDeviceDisconnect});
  sim->dropConnection();
  advance(0.2);
  auto posted = notes.posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].name, kNotificationBLSecretEDeviceOTAStatusEnd);
  EXPECT_EQ(posted[0].userInfo["uuid"], id.uuid);
  EXPECT_EQ(posted[0].userInfo["deviceId"], "vdev1");
  EXPECT_EQ(posted[1].name, kNotificationBLEDeviceDisconnect);
  EXPECT_EQ(posted[1].userInfo["devId"], "vdev1");
  EXPECT_EQ(posted[1].userInfo["uuid"], id.uuid);
  EXPECT_EQ(registry.getReconnectDeviceWithKey(id.uuid), wrapper);
  EXPECT_EQ(registry.otaStatusOf(id.uuid), VanyxBLEOTAStatusFailed);
}

TEST_F(BleScanTest, ADeviceTheSystemHoldsConnectedIsReadThroughItsAdvertisementCharacteristic) {
  const auto id = identity(1, true);
  testbed::SecurityDeviceProfile profile;
  profile.advertisementValue = testbed::rawAdvertisingBytes(testbed::securityV4Advert(id));
  testbed::SecurityDeviceKeys keys;
  keys.uuid = id.uuid;
  auto sim = testbed::SecurityBleDevice::create(*air, profile, keys);
  sim->stopAdvertising();
  sim->device().setHeldBySystem(true);

  HandedOut found;
  scanner()->startScan(true, found.handler());
  // A second pass asked for within 2 s does not run.
  scanner()->connectSystemBLEDevice(nullptr, VanyxBLEScanHandlerKind::scanHandler);
  ASSERT_TRUE(pacedUntil([&] { return found.countOf(id.uuid) == 1; }));
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(id.uuid, "");
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->fields().isFromeSysBle);
  EXPECT_EQ(device->fields().peripheral->UUIDString(), sim->identifier());
  advance(3);
  EXPECT_EQ(found.countOf(id.uuid), 1u);
}

TEST_F(BleScanTest, ARepeatedConnectOfTheSamePeripheralWithinOneSecondIsRefused) {
  EXPECT_FALSE(scanner()->isRefuseConnect("A"));
  EXPECT_TRUE(scanner()->isRefuseConnect("A"));
  EXPECT_FALSE(scanner()->isRefuseConnect("B"));
  advance(1.1);
  EXPECT_FALSE(scanner()->isRefuseConnect("A"));
  scanner()->resetConnectingPeripheral("B");
  EXPECT_FALSE(scanner()->isRefuseConnect("B"));
}

TEST_F(BleScanTest, DeviceSearchFindsOneDeviceByUuidOrByMac) {
  put(testbed::securityV4Advert(identity(1)));
  put(testbed::securityV4Advert(identity(2), 0x0001, 0x00, true));
  put(testbed::securityV4Advert(identity(3)));
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> uuids;
  };
  auto seen = std::make_shared<Seen>();
  auto callback = [seen](const std::shared_ptr<VanyxBLEPeripheral>&, const VanyxBLEDevicePtr& device) {
    std::lock_guard lock(seen->mutex);
    seen->uuids.push_back(device->uuid());
  };
  auto take = [seen] {
    std::lock_guard lock(seen->mutex);
    return std::exchange(seen->uuids, {});
  };
  settle();

  scanner()->startBleBeaconScanWithDeviceId("", identity(1).uuid, callback);
  advance(0.5);
  EXPECT_TRUE(take().empty());
  scanner()->startBleBeaconScanWithDeviceId("vdev1", identity(1).uuid, callback);
  advance(0.5);
  EXPECT_EQ(take(), std::vector<std::string>{identity(1).uuid});
  scanner()->stopBeaconScan();
  scanner()->startBleBeaconScanWithDeviceId("vdev2", "", "dc:23:4d:10:20:02", callback);
  advance(0.5);
  EXPECT_EQ(take(), std::vector<std::string>{macHex(identity(2).mac)});
  EXPECT_TRUE(VanyxBLEStatusService::sharedInstance().findAllDeviceInfo().empty());
}

TEST_F(BleScanTest, TheBackgroundNarrowsTheScanFilterAndTheForegroundClearsIt) {
  vanyxsdk_setHostBackgroundModes({"bluetooth-central"});
  VanyxSmartBLEManagerHooks hooks;
  hooks.thirdDevicesScanServiceUUIDs = [] { return Value::array({"FE2C"}); };
  vanyxInstallSmartBLEManagerHooks(hooks);
  auto scan = scanner();
  AppLifecycle::shared().becomeActive();
  settle();
  EXPECT_TRUE(scan->service().empty());

  AppLifecycle::shared().enterBackground();
  settle();
  EXPECT_EQ(scan->service(), (std::vector<std::string>{"A201", "FD50", "FE2C"}));
  ASSERT_TRUE(scan->options());
  EXPECT_FALSE(scan->options()->allowDuplicates);

  AppLifecycle::shared().becomeActive();
  settle();
  EXPECT_TRUE(scan->service().empty());
  EXPECT_FALSE(scan->options());
}

TEST_F(BleScanTest, TheAdvertisementCacheDropsItsOldestEntriesPastItsLimit) {
  vanyxBLESetScanAdvCacheLimit(3);
  VanyxBLEScanAdvCache cache;
  for (uint8_t n = 0; n < 5; ++n) EXPECT_FALSE(cache.exitCacheAdv(Bytes{n}, "uuid" + std::to_string(n)));
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_FALSE(cache.bytesOf("uuid0"));
  EXPECT_FALSE(cache.exitCacheAdv(Bytes{0}, "uuid0"));  // forgotten, so new again
  EXPECT_TRUE(cache.exitCacheAdv(Bytes{4}, "other"));   // still held under uuid4
  cache.exitCacheAdv(Bytes{9}, "uuid4");                // a uuid's new bytes replace its old ones
  EXPECT_FALSE(cache.exitCacheAdv(Bytes{4}, "other"));

  // A device that keeps advertising stays: the entry seen longest ago goes, not the one written first.
  VanyxBLEScanAdvCache seen;
  for (uint8_t n = 0; n < 3; ++n) seen.exitCacheAdv(Bytes{n}, "uuid" + std::to_string(n));
  EXPECT_TRUE(seen.exitCacheAdv(Bytes{0}, "uuid0"));
  seen.exitCacheAdv(Bytes{3}, "uuid3");
  EXPECT_TRUE(seen.bytesOf("uuid0"));
  EXPECT_FALSE(seen.bytesOf("uuid1"));
  vanyxBLESetScanAdvCacheLimit(kVanyxBLEScanAdvCacheDefaultLimit);
}

TEST_F(BleScanTest, ThePairingScanOfTheManagerHooksIsTheScannersListeningScan) {
  put(testbed::securityV4Advert(identity(1)));
  struct Receiver : VanyxSmartBLEConfigPackageNotify {};
  auto receiver = std::make_shared<Receiver>();
  struct Got {
    std::mutex mutex;
    std::vector<VanyxBLEDevicePtr> devices;
  };
  auto got = std::make_shared<Got>();
  vanyxBLEPairingScanner()->agent();  // the radio reports its power before the scan starts, as on a running phone
  settle();
  vanyxSmartBLEManagerHooks().startEnhancedQRListenWithCache(
      false,
      [got](const std::shared_ptr<VanyxBLEDeviceInfoProtocol>& device) {
        std::lock_guard lock(got->mutex);
        got->devices.push_back(device);
      },
      receiver, 0);
  advance(0.5);
  {
    std::lock_guard lock(got->mutex);
    ASSERT_EQ(got->devices.size(), 1u);
    EXPECT_EQ(got->devices[0]->uuid(), identity(1).uuid);
    EXPECT_EQ(got->devices[0]->configManager()->packageNotify(), receiver);
  }
  vanyxSmartBLEManagerHooks().stopListenCore(true);
  put(testbed::securityV4Advert(identity(2)));
  advance(0.5);
  std::lock_guard lock(got->mutex);
  EXPECT_EQ(got->devices.size(), 1u);
}

// The scanner gives the pairing scan to the manager hooks as defaults: an installed member wins over them, and
// installing hooks again (even none) leaves them in place for the members left empty.
TEST_F(BleScanTest, TheScannersPairingScanDefaultsGiveWayToInstalledHooksAndOutliveTheirReset) {
  put(testbed::securityV4Advert(identity(1)));
  vanyxBLEPairingScanner()->agent();
  settle();
  auto stops = std::make_shared<std::atomic<int>>(0);
  auto found = std::make_shared<std::atomic<int>>(0);
  VanyxSmartBLEManagerHooks hooks;
  hooks.stopListenCore = [stops](bool) { ++*stops; };
  vanyxInstallSmartBLEManagerHooks(hooks);
  vanyxSmartBLEManagerHooks().startEnhancedQRListenWithCache(
      false, [found](const std::shared_ptr<VanyxBLEDeviceInfoProtocol>&) { ++*found; }, {}, 0);
  advance(0.5);
  EXPECT_EQ(found->load(), 1);

  vanyxSmartBLEManagerHooks().stopListenCore(false);  // the installed stop: the scan goes on
  EXPECT_EQ(stops->load(), 1);
  put(testbed::securityV4Advert(identity(2)));
  advance(0.5);
  EXPECT_EQ(found->load(), 2);

  vanyxInstallSmartBLEManagerHooks({});
  vanyxSmartBLEManagerHooks().stopListenCore(false);  // the scanner's own stop again
  EXPECT_EQ(stops->load(), 1);
  put(testbed::securityV4Advert(identity(3)));
  advance(0.5);
  EXPECT_EQ(found->load(), 2);
}

TEST_F(BleScanTest, ATimedScanCallsItsFinishAfterFortySecondsAndStopScanEndsTheHandOuts) {
  struct Watcher : VanyxBLEScanDelegate {
    std::atomic<int> stopped{0};
    void scanHasStopped() override { ++stopped; }
  };
  auto watcher = std::make_shared<Watcher>();
  scanner()->setDelegate(watcher);
  auto finished = std::make_shared<std::atomic<int>>(0);
  HandedOut found;
  scanner()->scanWithTimeInterval(0, found.handler(), [finished] { ++*finished; });
  put(testbed::securityV4Advert(identity(1)));
  advance(39.5);
  EXPECT_EQ(*finished, 0);
  EXPECT_EQ(found.countOf(identity(1).uuid), 1u);
  advance(1);
  EXPECT_EQ(*finished, 1);
  // The timer does not stop the scan; stopScan does.
  put(testbed::securityV4Advert(identity(2)));
  advance(0.5);
  EXPECT_EQ(found.countOf(identity(2).uuid), 1u);
  scanner()->stopScan();
  EXPECT_EQ(watcher->stopped, 1);
  put(testbed::securityV4Advert(identity(3)));
  advance(0.5);
  EXPECT_EQ(found.countOf(identity(3).uuid), 0u);
}

TEST_F(BleScanTest, ScanPluginsSeeEveryPeripheralAndTheirUnboundDevicesReachTheDelegate) {
  struct Plugin : VanyxBLEScanPlugin {
    void didScanBLEDevicePeripheral(const std::shared_ptr<VanyxBLEAgent>&, VanyxBLEScan&,
                                    const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                    const std::optional<VanyxError>&,
                                    const std::function<void(const VanyxBLEDevicePtr&)>& result) override {
      const auto advertisement = peripheral->advertisingData();
      if (!advertisement || !advertisement->manufacturerData || (*advertisement->manufacturerData)[0] != 0x4C) return;
      // Devices are numbered in the order first seen; a device may be seen more than once.
      size_t number = 0;
      {
        std::lock_guard lock(mutex);
        auto [it, added] = numbers.emplace(peripheral->UUIDString(), numbers.size() + 1);
        number = it->second;
      }
      auto model = std::make_shared<VanyxBLEAdvModel>();
      model->uuid = "plugin-" + std::to_string(number);
      model->isActive = number > 1;
      auto device = VanyxBLEDeviceInfo::initWithUUID(*model->uuid, "");
      device->updateFields([&](VanyxBLEDeviceFields& f) { f.advModel = model; });
      result(device);
    }
    std::mutex mutex;
    std::map<std::string, size_t> numbers;
  };
  struct Listener : VanyxBLEScanDelegate {
    void didScanDevices(const std::vector<VanyxBLEDevicePtr>& devices) override {
      std::lock_guard lock(mutex);
      for (const auto& d : devices) uuids.push_back(d->uuid());
    }
    std::mutex mutex;
    std::vector<std::string> uuids;
  };
  auto plugin = std::make_shared<Plugin>();
  auto listener = std::make_shared<Listener>();
  auto stored = std::make_shared<std::vector<std::string>>();
  auto storedMutex = std::make_shared<std::mutex>();
  VanyxSmartBLEManagerHooks hooks;
  hooks.scanProtocolMap = [plugin] { return std::vector<std::shared_ptr<VanyxBLEScanPlugin>>{plugin}; };
  hooks.storeScannedDevice = [stored, storedMutex](const std::string& uuid, const VanyxBLEDevicePtr&) {
    std::lock_guard lock(*storedMutex);
    stored->push_back(uuid);
  };
  vanyxInstallSmartBLEManagerHooks(hooks);
  scanner()->setDelegate(listener);
  put(testbed::foreignAdvert());
  HandedOut found;
  scanner()->startScan(true, found.handler());
  advance(0.5);
  put(testbed::foreignAdvert());
  advance(0.5);
  {
    std::lock_guard lock(listener->mutex);
    // The bound one is only stored.
    EXPECT_EQ(std::set<std::string>(listener->uuids.begin(), listener->uuids.end()), std::set<std::string>{"plugin-1"});
  }
  std::lock_guard lock(*storedMutex);
  EXPECT_EQ(std::set<std::string>(stored->begin(), stored->end()), (std::set<std::string>{"plugin-1", "plugin-2"}));
  EXPECT_TRUE(found.devices().empty());  // foreign devices never reach the scan handler
}

TEST_F(BleScanTest, AServiceChangeRediscoversTheSessionOrDropsItWhenTheFrameServiceIsGone) {
  const auto id = identity(1, true);
  testbed::SecurityDeviceKeys keys;
  keys.uuid = id.uuid;
  auto sim = testbed::SecurityBleDevice::create(*air, testbed::SecurityDeviceProfile{}, keys);
  sim->advertise(testbed::securityV4Advert(id));
  HandedOut found;
  scanner()->startScan(true, found.handler());
  advance(0.5);
  auto& registry = VanyxBLEStatusService::sharedInstance();
  ASSERT_TRUE(registry.findDeviceInfoWithUUID(id.uuid, ""));
  auto wrapper = wrapperOf(*sim);
  auto linked = std::make_shared<std::atomic<bool>>(false);
  scanner()->agent()->connectPeripheral(wrapper, "", "fd50", -1,
                                        [linked](const auto&, const std::optional<VanyxError>& e) { *linked = !e; });
  ASSERT_TRUE(advanceUntil([&] { return linked->load(); }));

  // Services change with the frame service still there: found again, the session counts as connected.
  sim->addService(BleUuid::from16(0x180F)).publish();
  ASSERT_TRUE(advanceUntil([&] {
    auto device = registry.findDeviceInfoWithUUID(id.uuid, "");
    return device && device->state() == VanyxBLEDeviceStateConnected && !wrapper->isModifyServices();
  }));

  // Services change without it, on a session that is not connected: the session is dropped.
  registry.updateDeviceInfo(id.uuid, VanyxBLEDeviceStateKnown);
  sim->setFrameServiceHidden(true);
  EXPECT_TRUE(advanceUntil([&] { return !registry.findDeviceInfoWithUUID(id.uuid, ""); }, 30));
  EXPECT_FALSE(wrapper->isModifyServices());
}

}  // namespace
}  // namespace vanyx::blescantest
