// The QR-code reset of a device bound to another account: the reset key by the code's short URL through the
// test cloud (each business code, the cloud's failure), the reset at a simulated Security device under that
// key (its refusal), the 10 s listening for the device on the manual clock (a device bound to this phone
// ignored), the report of found devices, and the manual accessory query.
#include "ble_manager_fixture.h"

#include "ble/frame/scan/ble_adv_model.h"
#include "ble/manager/smart_ble_device_check_model.h"
#include "device/smart_device.h"
#include "device_model/records/device_ota_model.h"
#include "testbed/ble/security_pairing_world.h"

namespace vanyx::blemanagertest {
namespace {

testbed::SecurityDeviceKeys qrKeys(const std::string& uuid) {
  testbed::SecurityDeviceKeys keys;
  keys.uuid = uuid;
  keys.devId = "vdevqr0000000000001";
  keys.localKey = "LocalKey0123abcd";
  keys.secretKey = "SecretKey0123456";
  keys.signHex = "a1b2c3d4";
  keys.authKey = Bytes{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  keys.srand = Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  keys.registeredKey1Hex = "00112233445566778899aabbccddeeff";
  return keys;
}

// The app's delegate: the advertisement models it was shown, and whether each came on the main queue.
class QRAppDelegate : public VanyxSmartBLEManagerDelegate {
 public:
  void didDiscoveryDeviceWithDeviceInfo(const std::shared_ptr<VanyxBLEAdvModel>& model) override {
    std::lock_guard lock(mutex);
    if (!isMainThread()) allOnMain = false;
    models.push_back(model);
  }
  std::mutex mutex;
  std::vector<std::shared_ptr<VanyxBLEAdvModel>> models;
  bool allOnMain = true;
};

// What one call ended with: "ok ..." or "fail <code> <message>", each line with whether it came on main.
struct QRCall {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::atomic<bool>> onMain = std::make_shared<std::atomic<bool>>(true);
  void add(std::string line) const {
    if (!isMainThread()) *onMain = false;
    std::lock_guard lock(*mutex);
    lines->push_back(std::move(line));
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(*mutex);
    return *lines;
  }
  VanyxFailureError failure() const {
    return [self = *this](const VanyxError& error) {
      self.add("fail " + std::to_string(error.code) + " " + error.message);
    };
  }
};

class BleQRResetTest : public BleManagerTest {
 protected:
  void SetUp() override {
    BleManagerTest::SetUp();
    manager().setDelegate(appDelegate);
    manager().scan()->agent();
    settle();
  }
  void TearDown() override {
    manager().stopListening(true);
    manager().setDelegate({});
  }
  // A registered session of `uuid` whose advertisement names product `pid`.
  VanyxBLEDevicePtr listedSession(const std::string& uuid, const std::string& pid, uint64_t businessType = 0,
                                  bool active = false) {
    auto device = VanyxBLEDeviceInfo::initWithUUID(uuid, "");
    auto advModel = std::make_shared<VanyxBLEAdvModel>();
    advModel->uuid = uuid;
    advModel->productId = pid;
    advModel->isActive = active;
    device->updateFields([&](VanyxBLEDeviceFields& f) {
      f.advModel = advModel;
      f.businessType = businessType;
      f.state = VanyxBLEDeviceStateKnown;
    });
    registry().addDeviceInfo(device);
    return device;
  }
  QRCall fetch(const std::string& uuid, const std::string& shortUrl) {
    QRCall call;
    manager().fetchResetKeyWithUUID(
        uuid, shortUrl,
        [call](const VanyxSmartBLEDeviceCheckModel& model) {
          call.add("ok " + std::to_string(model.businessCode) + " " + model.encryptedAuthKey + " " + model.random);
        },
        call.failure());
    EXPECT_TRUE(pacedUntil([&] { return !call.all().empty(); }));
    waitForCloud();
    return call;
  }
  // A bound Security device (of another account) on the air, found by the QR listening.
  std::shared_ptr<testbed::SecurityBleDevice> qrDevice(const testbed::SecurityDeviceKeys& keys) {
    testbed::SecurityDeviceProfile profile;
    profile.pv = "4.8";
    profile.gattVersion = 4;
    profile.advertVersion = 4;
    profile.bound = true;
    ble.addPairingDevice(testbed::securityPairingDevice(profile, keys));
    return securityDevice(profile, keys);
  }

  // An unbound Security device on the air, paired (and so connected) through the manager.
  std::shared_ptr<testbed::SecurityBleDevice> pairedDevice(const testbed::SecurityDeviceKeys& keys) {
    testbed::SecurityDeviceProfile profile;
    profile.pv = "4.8";
    profile.gattVersion = 4;
    profile.advertVersion = 4;
    profile.bound = false;
    ble.addPairingDevice(testbed::securityPairingDevice(profile, keys));
    auto peer = securityDevice(profile, keys);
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
    return peer;
  }

  std::shared_ptr<QRAppDelegate> appDelegate = std::make_shared<QRAppDelegate>();
};

TEST_F(BleQRResetTest, TheResetKeyAnswerGivesEachBusinessCode) {
  listedSession("qrkeyuuid00000001", "pidqr001");
  struct Case {
    const char* shortUrl;
    Value answer;  // null: the cloud does not know the code
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"https://qr.example/bound", Value{{"resetKey", "k1"}, {"random", "r1"}, {"bindStatus", 1}}, "ok 207229 k1 r1"},
      {"https://qr.example/free", Value{{"resetKey", "k2"}, {"random", "r2"}, {"bindStatus", 0}}, "ok 207230 k2 r2"},
      {"https://qr.example/elsewhere", Value{{"errorCode", "DEVICE_ALREADY_BIND"}, {"resetKey", "k3"}}, "ok 207228  "},
      {"https://qr.example/guest", Value{{"errorCode", "GUEST_NOT_SUPPORT_STRONG_BIND"}}, "ok 207228  "},
      {"https://qr.example/unknown", Value(), "fail 207231 DEVICE_NOT_EXIST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortUrl);
    if (!c.answer.is_null()) ble.setQRResetAnswer(c.shortUrl, c.answer);
    auto call = fetch("qrkeyuuid00000001", c.shortUrl);
    EXPECT_EQ(call.all(), std::vector<std::string>{c.expected});
    EXPECT_TRUE(call.onMain->load());
    auto sent = ble.callsOf("m.vanyx.device.reset.key.get").back();
    EXPECT_EQ(sent.value("_version", ""), "2.0");
    EXPECT_EQ(sent.value("shortUrl", ""), c.shortUrl);
    EXPECT_EQ(sent.value("encryptedValue", ""), "pidqr001");
  }
  // A failure the cloud answers with its own code, and no session at all.
  ble.failWith("m.vanyx.device.reset.key.get", "SERVICE_BUSY");
  EXPECT_EQ(fetch("qrkeyuuid00000001", "https://qr.example/bound").all(),
            std::vector<std::string>{"fail 207231 SERVICE_BUSY"});
  const size_t asked = ble.callsOf("m.vanyx.device.reset.key.get").size();
  EXPECT_EQ(fetch("qrnosession000001", "https://qr.example/bound").all(),
            std::vector<std::string>{"fail 122 device is not connect"});
  EXPECT_EQ(ble.callsOf("m.vanyx.device.reset.key.get").size(), asked);
}

TEST_F(BleQRResetTest, TheListenedDeviceIsResetUnderTheFetchedKeyAndARefusalIs207231) {
  const auto keys = qrKeys("qrresetuuid000000001");
  auto peer = qrDevice(keys);
  const std::string resetKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  const std::string random = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
  peer->expectResetKey(resetKey, random);
  ble.setQRResetAnswer("https://qr.example/reset", Value{{"resetKey", resetKey}, {"random", random}, {"bindStatus", 0}});

  QRCall found;
  auto session = std::make_shared<VanyxBLEDevicePtr>();
  manager().startListeningWithUUID(
      keys.uuid,
      [found, session](const VanyxBLEDevicePtr& device) {
        *session = device;
        found.add("ok");
      },
      [found] { found.add("timeout"); });
  ASSERT_TRUE(pacedUntil([&] { return !found.all().empty(); }));
  EXPECT_EQ(found.all(), std::vector<std::string>{"ok"});
  ASSERT_TRUE(*session);
  EXPECT_EQ((*session)->uuid(), keys.uuid);
  advance(11);  // the time-out no longer ends it a second time
  EXPECT_EQ(found.all(), std::vector<std::string>{"ok"});
  EXPECT_TRUE(found.onMain->load());

  auto key = fetch(keys.uuid, "https://qr.example/reset");
  ASSERT_EQ(key.all(), std::vector<std::string>{"ok 207230 " + resetKey + " " + random});

  QRCall reset;
  manager().scanQRCodeToResetDeviceWithUUID(keys.uuid, resetKey, random, [reset] { reset.add("ok"); }, reset.failure());
  ASSERT_TRUE(pacedUntil([&] { return !reset.all().empty(); }));
  EXPECT_EQ(reset.all(), std::vector<std::string>{"ok"});
  EXPECT_EQ(peer->resetsWithKey(), 1u);
  EXPECT_EQ(peer->resetsWithExpectedIv(), 1u);

  // The device refuses: the app hears 207231 with an empty reason, not the session's own error.
  peer->readvertise();
  peer->setResetAnswer(Bytes{0x01});
  QRCall refused;
  manager().scanQRCodeToResetDeviceWithUUID(keys.uuid, resetKey, random, [refused] { refused.add("ok"); },
                                            [refused](const VanyxError& error) {
                                              refused.add("fail " + std::to_string(error.code) + " [" +
                                                          error.failureReason() + "]");
                                            });
  ASSERT_TRUE(pacedUntil([&] { return !refused.all().empty(); }));
  EXPECT_EQ(refused.all(), std::vector<std::string>{"fail 207231 []"});

  QRCall missing;
  manager().scanQRCodeToResetDeviceWithUUID("qrnosession000002", resetKey, random, [missing] { missing.add("ok"); },
                                            missing.failure());
  settle();
  EXPECT_EQ(missing.all(), std::vector<std::string>{"fail 122 device is not connect"});
}

TEST_F(BleQRResetTest, ListeningIgnoresADeviceBoundToThisPhoneAndTimesOutOnceAfterTenSeconds) {
  const auto keys = qrKeys("qrbounduuid000000001");
  // The session the scanner hands over says the device is bound to this phone.
  auto known = listedSession(keys.uuid, "pidtest1");
  known->updateFields([](VanyxBLEDeviceFields& f) { f.bondState = true; });
  qrDevice(keys);
  QRCall call;
  manager().startListeningWithUUID(keys.uuid, [call](const VanyxBLEDevicePtr&) { call.add("ok"); },
                                   [call] { call.add("timeout"); });
  advance(9.9);
  EXPECT_TRUE(call.all().empty());
  advance(0.2);
  EXPECT_EQ(call.all(), std::vector<std::string>{"timeout"});
  advance(20);
  EXPECT_EQ(call.all(), std::vector<std::string>{"timeout"});
  EXPECT_TRUE(call.onMain->load());
  // The same device, no longer bound to this phone, ends the next listening at once.
  known->updateFields([](VanyxBLEDeviceFields& f) { f.bondState = false; });
  QRCall unbound;
  manager().startListeningWithUUID(keys.uuid, [unbound](const VanyxBLEDevicePtr&) { unbound.add("ok"); },
                                   [unbound] { unbound.add("timeout"); });
  ASSERT_TRUE(pacedUntil([&] { return !unbound.all().empty(); }));
  EXPECT_EQ(unbound.all(), std::vector<std::string>{"ok"});

  // A newer listening ends the older one with its failure.
  QRCall first, second;
  manager().startListeningWithUUID("qrnobody000000001", [first](const VanyxBLEDevicePtr&) { first.add("ok"); },
                                   [first] { first.add("timeout"); });
  manager().startListeningWithUUID("qrnobody000000002", [second](const VanyxBLEDevicePtr&) { second.add("ok"); },
                                   [second] { second.add("timeout"); });
  settle();
  EXPECT_EQ(first.all(), std::vector<std::string>{"timeout"});
  EXPECT_TRUE(second.all().empty());
  advance(10.1);
  EXPECT_EQ(second.all(), std::vector<std::string>{"timeout"});
  EXPECT_EQ(first.all().size(), 1u);
}

TEST_F(BleQRResetTest, FoundDevicesAreReportedAndASharedActiveOneWithoutItsProduct) {
  auto plain = listedSession("qrscanuuid0000001", "pidqr001");
  auto shared = listedSession("qrscanuuid0000002", "pidqr002", kVanyxBLEBusinessTypeMultiUser, true);
  testbed::NotificationLog log({std::string(kNotificationBLEUnActiveDeviceUpdate)});
  manager()._didScanDevices({plain, shared});
  settle();
  {
    std::lock_guard lock(appDelegate->mutex);
    ASSERT_EQ(appDelegate->models.size(), 2u);
    EXPECT_EQ(appDelegate->models[0]->productId.value_or(""), "pidqr001");
    EXPECT_EQ(appDelegate->models[1]->productId.value_or("x"), "");
    EXPECT_TRUE(appDelegate->allOnMain);
  }
  auto posted = log.posted();
  ASSERT_EQ(posted.size(), 1u);
  ASSERT_EQ(posted[0].object.size(), 2u);
  EXPECT_EQ(posted[0].object[1].value("productId", "x"), "");
}

TEST_F(BleQRResetTest, TheManualAccessoryQueryAsksOnlyADeviceWithTheAccessoryBit) {
  struct Case {
    const char* uuid;
    const char* capability;  // the record's Bluetooth capability (hex); null: no record
    size_t queries;
  };
  const std::vector<Case> cases = {{"qrfituuid000000000a1", "200", 1}, {"qrfituuid000000000a2", "100", 0},
                                   {"qrfituuid000000000a3", nullptr, 0}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid);
    auto keys = qrKeys(c.uuid);
    keys.devId = "vdevqrfit00000000a" + std::to_string(++n);
    auto peer = pairedDevice(keys);
    ASSERT_FALSE(HasFailure());
    if (c.capability) {
      auto record = std::make_shared<VanyxSmartDeviceOTAModel>();
      record->setDevId(keys.devId);
      record->setBluetoothCapability(c.capability);
      VanyxCoreCacheService::sharedInstance().updateDeviceOtaInfoWithList({record});
      testbed::waitForCoreCacheWrites();
    }
    const size_t before = peer->commandsOfType(0x8020).size();
    manager().handActiveFittingWithMainDeviceId(keys.devId);
    if (c.queries) {
      EXPECT_TRUE(pacedUntil([&] { return peer->commandsOfType(0x8020).size() > before; }));
    } else {
      advance(1);
      EXPECT_EQ(peer->commandsOfType(0x8020).size(), before);
    }
  }
}

TEST_F(BleQRResetTest, ListeningWithoutBlocksReportsTheDeviceAndMakesTheManagerItsDelegate) {
  const auto keys = qrKeys("qrplainuuid000000001");
  qrDevice(keys);
  manager().startListeningWithUUID(keys.uuid);
  ASSERT_TRUE(pacedUntil([&] {
    std::lock_guard lock(appDelegate->mutex);
    for (const auto& model : appDelegate->models) {
      if (model && model->uuid.value_or("") == keys.uuid) return true;
    }
    return false;
  }));
  auto session = registry().findDeviceInfoWithUUID(keys.uuid);
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->configManager());
  EXPECT_EQ(session->configManager()->handlerDelegate().get(),
            static_cast<VanyxSmartBLEActiveDelegate*>(VanyxSmartBLEManager::shared().get()));
}

// The remote-control commands of the device object as the simulated device decodes them: the authorisation
// result (0x8030) and the group query (0x8033), whose answer comes back as hex.
TEST_F(BleQRResetTest, RemoteControlCommandsReachTheDeviceAndTheGroupAnswerComesBackAsHex) {
  auto keys = qrKeys("qrremoteuuid00000001");
  keys.devId = "vdevqrremote00000001";
  auto peer = pairedDevice(keys);
  ASSERT_FALSE(HasFailure());
  auto device = VanyxSmartDevice::deviceWithDeviceId(keys.devId);
  ASSERT_TRUE(device);
  auto kit = device->batchedDevice();
  ASSERT_TRUE(kit);
  auto control = std::make_shared<VanyxSmartRemoteControlModel>();
  control->type = 1;
  control->mac = "a1b2c3";
  control->groupId = 0x105;
  control->isSuccess = true;
  auto params = std::make_shared<VanyxSmartRemoteControlAuthParams>();
  params->remoteControlList = {control};
  kit->authFittingLocalWithParams(params, true);
  ASSERT_TRUE(pacedUntil([&] { return !peer->commandsOfType(0x8030).empty(); }));
  EXPECT_EQ(peer->commandsOfType(0x8030)[0].payload, (Bytes{0x01, 0xA1, 0xB2, 0xC3, 0x01, 0x05, 0x00}));

  peer->setCommandAnswer(0x8033, Bytes{0x02, 0x05, 0x07});
  params->remoteControlHandleType = 5;
  QRCall query;
  kit->handleLocalGroupWithRemoteControlModel(
      params, [query](const Value& answer) { query.add("ok " + answer.get<std::string>()); }, query.failure());
  ASSERT_TRUE(pacedUntil([&] { return !query.all().empty(); }));
  EXPECT_EQ(query.all(), std::vector<std::string>{"ok 020507"});
  ASSERT_EQ(peer->commandsOfType(0x8033).size(), 1u);
  EXPECT_EQ(peer->commandsOfType(0x8033)[0].payload, (Bytes{0xA1, 0xB2, 0xC3}));
  EXPECT_TRUE(query.onMain->load());
}

}  // namespace
}  // namespace vanyx::blemanagertest
