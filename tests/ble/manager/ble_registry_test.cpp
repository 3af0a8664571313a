// The registry and the status handler with the manager in place: look-ups, the state while Bluetooth is off,
// the connection limit, the offline-notice guard on the manual clock, the firmware-update notifications and
// the signal strength.
#include "ble_manager_fixture.h"

#include "ble/scanner/ble_scan.h"
#include "ble/platform/ble_characteristic.h"
#include "ble/platform/ble_core_error.h"
#include "ble/platform/ble_peripheral.h"

namespace vanyx::blemanagertest {
namespace {

using BleRegistryTest = BleManagerTest;

// The weak pointer is empty, so the characteristic belongs to no service. Each call makes a new
// object: two of the same uuid still differ as pointers, which the firmware-update test needs.
std::shared_ptr<VanyxBLECharacteristic> characteristicOf(uint16_t uuid) {
  return std::make_shared<VanyxBLECharacteristic>(
      std::make_shared<BleCharacteristic>(BleUuid::from16(uuid), 0x10, uuid, std::weak_ptr<BleService>()));
}

TEST_F(BleRegistryTest, LookUpsByUuidByMacWithAndWithoutColonsAndThroughTheFinder) {
  session("reg-uuid", VanyxBLEDeviceStateKnown);
  // This session's uuid is the MAC itself, in lower case and without colons, the form both
  // spellings in the table have to be reduced to before they match.
  session("dc234d010203", VanyxBLEDeviceStateKnown);
  // No session has the uuid "uuid-by-finder". The cached device ties it to the MAC, so a look-up
  // by that uuid alone can succeed only through the MAC.
  cacheDevice("dev-finder", "uuid-by-finder", "DC:23:4D:01:02:03");
  struct Case {
    const char* uuid;
    const char* mac;
    const char* found;  // uuid of the session found; "" none
  };
  const Case cases[] = {
      {"reg-uuid", "", "reg-uuid"},
      {"reg-uuid", "DC:23:4D:01:02:03", "reg-uuid"},  // the uuid wins
      {"nobody", "DC:23:4D:01:02:03", "dc234d010203"},
      {"nobody", "DC234D010203", "dc234d010203"},
      {"nobody", "dc234d010203", "dc234d010203"},
      {"nobody", "", ""},
      {"nobody", "AA:BB", ""},
  };
  for (const auto& c : cases) {
    auto found = registry().findDeviceInfoWithUUID(c.uuid, c.mac);
    EXPECT_EQ(found ? found->uuid() : "", c.found) << c.uuid << " " << c.mac;
  }
  auto byFinder = registry().findDeviceInfoWithUUID("uuid-by-finder");
  ASSERT_TRUE(byFinder);
  EXPECT_EQ(byFinder->uuid(), "dc234d010203");
}

TEST_F(BleRegistryTest, AStateChangeWhileBluetoothIsOffStoresOffline) {
  session("reg-off", VanyxBLEDeviceStateKnown);
  manager().scan()->agent();
  settle();
  registry().updateDeviceInfo("reg-off", VanyxBLEDeviceStateConnecting);
  // The control: with Bluetooth on, the state is stored as given, so the Offline below comes from
  // the power-off alone.
  EXPECT_EQ(registry().findDeviceInfoWithUUID("reg-off")->state(), VanyxBLEDeviceStateConnecting);
  air->setPhoneState(BleManagerState::poweredOff);
  settle();
  registry().updateDeviceInfo("reg-off", VanyxBLEDeviceStateConnected);
  EXPECT_EQ(registry().findDeviceInfoWithUUID("reg-off")->state(), VanyxBLEDeviceStateOffline);
}

TEST_F(BleRegistryTest, TheSeventhConnectionDisconnectsAndAnnouncesTheLeastRecentlyActive) {
  NotificationLog log({kNotificationBLESecretEDeviceDisconnect});
  std::vector<std::shared_ptr<CountingSession>> configs;
  // Session 3 has the lowest active time, 10 against 100 to 105 for the others. It sits in the
  // middle, so picking simply the first or the last session would fail the test.
  for (int i = 0; i < 6; ++i) {
    configs.push_back(session("linked-" + std::to_string(i), VanyxBLEDeviceStateConnected,
                              [i](auto& f) { f.activeTime = i == 3 ? 10 : 100 + i; }));
  }
  EXPECT_FALSE(statusHandler().handleConnectedDevices("linked-2"));  // already among the six
  EXPECT_EQ(log.count(kNotificationBLESecretEDeviceDisconnect), 0u);
  // True means that a session had to give way. "seventh" has no session of its own here, so five
  // stay linked afterwards.
  EXPECT_TRUE(statusHandler().handleConnectedDevices("seventh"));
  settle();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(configs[i]->disconnects, i == 3 ? 1 : 0) << i;
  const auto posted = log.posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].userInfo.value("uuid", ""), "linked-3");
  EXPECT_EQ(registry().findDeviceInfoWithUUID("linked-3")->state(), VanyxBLEDeviceStateOffline);
  // Five linked now: room for another.
  EXPECT_FALSE(statusHandler().handleConnectedDevices("eighth"));
}

TEST_F(BleRegistryTest, OfflineNoticesCloserThanOneSecondAreRefused) {
  NotificationLog log({kNotificationBLESecretEDeviceDisconnect});
  // Each round sets the session up as connected again, so that every call has a linked device to
  // disconnect.
  auto disconnectOnce = [&] {
    session("guarded", VanyxBLEDeviceStateConnected);
    statusHandler().disconnectDevice(registry().findDeviceInfoWithUUID("guarded"));
    settle();
  };
  // The four calls come at 0, 0.5, 1.1 and 2.3 s. The third is 1.1 s after the only notice posted
  // but 0.6 s after the refused call, so it would pass if refused calls did not restart the guard.
  // The fourth, 1.2 s after the third, passes.
  disconnectOnce();
  advance(0.5);
  disconnectOnce();
  advance(0.6);  // 0.6 s after the second: the guard counts from the last call
  disconnectOnce();
  EXPECT_EQ(log.count(kNotificationBLESecretEDeviceDisconnect), 1u);
  advance(1.2);
  disconnectOnce();
  EXPECT_EQ(log.count(kNotificationBLESecretEDeviceDisconnect), 2u);
}

TEST_F(BleRegistryTest, FirmwareUpdateNotificationsSetTheStatusByAdvertisementType) {
  manager().scan()->agent();  // Bluetooth on, as the connected state an update end restores needs
  settle();
  auto& center = NotificationCenter::defaultCenter();
  session("ota-uuid", VanyxBLEDeviceStateUpgrading);
  // Either notification name reaches the handler. The second post overwrites the status the first
  // one left on the same session.
  center.post(kNotificationBLSecretEDeviceOTAStatus, nullptr, Value{{"uuid", "ota-uuid"}, {"status", true}});
  EXPECT_EQ(statusHandler().getOTAStatus("ota-uuid"), VanyxBLEOTAStatusEnded);
  center.post(kNotificationBLEDeviceOTAStatus, nullptr, Value{{"uuid", "ota-uuid"}, {"status", false}});
  EXPECT_EQ(statusHandler().getOTAStatus("ota-uuid"), VanyxBLEOTAStatusFailed);

  struct Case {
    uint32_t bleType;
    int64_t status;
    bool notifyRestored;
  };
  // Types 2 and 3 take over the characteristic sent with the notification. Type 4 ends with status
  // 0 and type 5 with status 3, both without a characteristic. The state becomes connected for all
  // four.
  const Case cases[] = {{2, 3, true}, {3, 3, true}, {4, 0, false}, {5, 3, false}};
  auto characteristic = characteristicOf(2);
  for (const auto& c : cases) {
    for (auto name : {kNotificationBLSecretEDeviceOTAStatusEnd, kNotificationBLEDeviceOTAStatusEnd}) {
      SCOPED_TRACE(std::to_string(c.bleType) + " " + std::string(name));
      const std::string uuid = "ota-end-" + std::to_string(c.bleType);
      // Set up afresh for each name, since the previous pass left the session connected and its
      // characteristic changed.
      session(uuid, VanyxBLEDeviceStateUpgrading, [&](auto& f) {
        f.advModel = std::make_shared<VanyxBLEAdvModel>();
        f.advModel->bleType = c.bleType;
        // Same uuid as the one sent but another object, so the pointer comparison below tells a
        // replaced characteristic from one left in place.
        f.notifyCharacteristic = characteristicOf(2);
      });
      Notification end;
      end.name = std::string(name);
      end.userInfo = Value{{"uuid", uuid}};
      // The characteristic travels as an object beside userInfo, under its own key, while the uuid
      // that selects the session is a plain value.
      end.userInfoObjects[std::string(kVanyxBLEOTAStatusEndNotifyKey)] = characteristic;
      center.post(end);
      auto device = registry().findDeviceInfoWithUUID(uuid);
      EXPECT_EQ(device->state(), VanyxBLEDeviceStateConnected);
      EXPECT_EQ(statusHandler().getOTAStatus(uuid), c.status);
      EXPECT_EQ(device->fields().notifyCharacteristic, c.notifyRestored ? characteristic : nullptr);
    }
  }
}

TEST_F(BleRegistryTest, TheSignalStrengthIsThatOfThePreviousRead) {
  testbed::SecurityDeviceKeys keys;
  keys.uuid = "rssi000000000001";
  auto peer = securityDevice({}, keys);
  auto agent = VanyxBLEAgentHub::hub().getAgentWithAgentKey(Vanyx_BLE_AGENT_BLE_BEACON);
  settle();
  std::shared_ptr<VanyxBLEPeripheral> peripheral;
  agent->discoverWithScanFilter(nullptr, [&](const std::shared_ptr<VanyxBLEPeripheral>& p, const auto&) {
    if (p->UUIDString() == peer->identifier()) peripheral = p;
  });
  advance(0.3);
  agent->stopDiscovering();
  settle();
  ASSERT_TRUE(peripheral);
  std::atomic<bool> connected{false};
  // A failed attempt leaves the flag false, so the test does not go on with an unconnected
  // peripheral. The flag is atomic because it is polled while the callback may set it.
  agent->connectPeripheral(peripheral, "00000001-0000-1001-8001-00805f9b07d0", "fd50", -1,
                           [&](const auto&, const std::optional<VanyxError>& e) { connected = !e; });
  ASSERT_TRUE(pacedUntil([&] { return connected.load(); }));
  // A marker value: as soon as the RSSI differs from -99, the read started by the call below has
  // come in.
  peripheral->setRSSI(-99);
  session("rssi-uuid", VanyxBLEDeviceStateConnected, [&](auto& f) { f.peripheral = peripheral; });
  EXPECT_EQ(statusHandler().getPeripheralRSSI("rssi-uuid"), -99);  // the value before this read
  ASSERT_TRUE(pacedUntil([&] { return peripheral->RSSI() != -99; }));
  // Copied before the next call, because that call starts a read of its own, which may change the
  // peripheral's value.
  const int64_t read = peripheral->RSSI();
  EXPECT_EQ(statusHandler().getPeripheralRSSI("rssi-uuid"), read);
  // A uuid without a session gives 0 and not an error.
  EXPECT_EQ(statusHandler().getPeripheralRSSI("no-session"), 0);
}

}  // namespace
}  // namespace vanyx::blemanagertest
