// The fixture of the sub-device suites: the BLE manager's world with the sub-device cloud, and a simulated
// device carrying sub-devices paired (and so connected) through the manager.
#pragma once

#include "../manager/ble_manager_fixture.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/records/communication.h"
#include "testbed/ble/security_pairing_world.h"
#include "testbed/ble/sub_device_host_ble_device.h"
#include "testbed/cloud/world_sub_devices.h"

namespace vanyx::subdevicetest {

using testbed::NotificationLog;

class BleSubDeviceTest : public blemanagertest::BleManagerTest {
 protected:
  void SetUp() override {
    BleManagerTest::SetUp();
    if (HasFatalFailure()) return;
    manager().scan()->agent();
    settle();
  }
  void TearDown() override { manager().stopListening(true); }

  static testbed::SecurityDeviceKeys hostKeys(const std::string& uuid, const std::string& devId) {
    testbed::SecurityDeviceKeys keys;
    keys.uuid = uuid;
    keys.devId = devId;
    keys.localKey = "LocalKey0123abcd";
    keys.secretKey = "SecretKey0123456";
    keys.signHex = "a1b2c3d4";
    keys.authKey = Bytes{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    keys.srand = Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    keys.registeredKey1Hex = "00112233445566778899aabbccddeeff";
    return keys;
  }

  static testbed::SecurityDeviceProfile hostProfile() {
    testbed::SecurityDeviceProfile profile;
    profile.pv = "4.8";
    profile.gattVersion = 4;
    profile.advertVersion = 4;
    profile.bound = false;
    return profile;
  }

  // An unbound host device on the air, paired through the manager; `meta` goes into its cloud record, with
  // the fields of `record`.
  std::shared_ptr<testbed::SubDeviceHostBleDevice> pairedHost(const testbed::SecurityDeviceKeys& keys,
                                                               testbed::SubDeviceHostBehaviour behaviour,
                                                               Value meta = Value::object(),
                                                               Value record = Value::object(),
                                                               testbed::SecurityDeviceProfile profile = hostProfile()) {
    auto pairing = testbed::securityPairingDevice(profile, keys);
    pairing.extra = std::move(record);
    pairing.extra["meta"] = meta;
    ble.addPairingDevice(pairing);
    auto peer = testbed::SubDeviceHostBleDevice::create(*air, profile, keys, std::move(behaviour));
    keepAlive(peer);
    manager().startListening(false);
    EXPECT_TRUE(pacedUntil([&] {
      auto device = registry().findDeviceInfoWithUUID(keys.uuid);
      return device && device->state() == VanyxBLEDeviceStateKnown;
    }));
    auto paired = std::make_shared<std::atomic<int>>(0);
    manager().activeBLEWithUUID(
        keys.uuid, kHomeId, "pidtest1", [paired](const std::shared_ptr<VanyxSmartDeviceModel>&) { *paired = 1; },
        [paired] { *paired = 2; });
    EXPECT_TRUE(pacedUntil([&] { return paired->load() != 0; }));
    waitForCloud();
    EXPECT_EQ(paired->load(), 1);
    manager().stopListening(false);
    settle();
    return peer;
  }

  // A cached sub-device whose plan links it to `node` under `localNodeId`, with the link's data model (2 for
  // a follower); the device's own data model stays 0.
  std::shared_ptr<VanyxSmartDeviceModel> linkedDevice(const std::string& devId, const std::string& uuid,
                                                      const std::string& node, const std::string& localNodeId,
                                                      int64_t localDataModel, const std::string& mac = "") {
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->setDevId(devId);
    model->setUuid(uuid);
    model->setMac(mac);
    model->setHomeId(kHomeId);
    auto communication = std::make_shared<VanyxSmartCommunication>();
    communication->setLocalCommunicationNode(node);
    communication->setLocalNodeId(localNodeId);
    communication->setLocalDataModel(localDataModel);
    model->setCommunication(communication);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
    return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  }

  Value bleEntry(const std::string& devId) {
    const Value list = VanyxBLEOnlineStatus::sharedInstance().bleList();
    return list.is_object() && list.contains(devId) ? list[devId] : Value::object();
  }

  testbed::WorldSubDevices subDevices{fixture.cloud(), homes};
};

}  // namespace vanyx::subdevicetest
