// The BLE manager's small channels against the simulated Security device: the dual-mode classic Bluetooth
// reply, the custom GATT channel on the device's own characteristics, local activation through the CommRod
// manager, and the reporting of devices the local-activation scan finds.
#include <gtest/gtest.h>

#include "ble/frame/scan/ble_adv_model.h"
#include "ble/manager/smart_ble_comm_rod_manager.h"
#include "ble/session/smart_ble_local_device.h"
#include "ble/manager/smart_ble_manager_comm_rod.h"
#include "ble/manager/smart_ble_manager_custom_channel.h"
#include "ble/manager/smart_ble_manager_dual_mode_bt.h"
#include "ble/platform/ble_core_error.h"
#include "ble_dispatcher_fixture.h"
#include "device_model/cache/ble_online_status.h"
#include "foundation/hex.h"
#include "testbed/support/notification_log.h"

namespace vanyx::bledispatchtest {
namespace {

TEST(BleDualModeBTModelTest, ReadsTheReplyFieldByField) {
  struct Case {
    Bytes reply;
    std::string mac;
    bool ctkd;
    bool bond;
    int64_t state;
    std::string name;
  };
  const std::vector<Case> cases = {
      {{0x00, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x01, 0x00, 0x02, 0x03, 'A', 'B', 'C'}, "112233445566", true, false, 2, "ABC"},
      {{0x00, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x03, 0x01, 0x05, 0x00}, "112233445566", true, true, 0, ""},
      // The name's length runs past the end: no name, the other fields stand.
      {{0x00, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0x01, 0x01, 0x04, 'A', 'B'}, "112233445566", false, true, 1, ""},
      // Cut after the address, and inside it.
      {{0x00, 0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA}, "AABBCCDDEEFF", false, false, 0, ""},
      {{0x00, 0x66, 0x55}, "", false, false, 0, ""},
      {{}, "", false, false, 0, ""},
  };
  for (const auto& c : cases) {
    const auto model = VanyxBLEDualModeBTModel::initWithData(c.reply);
    EXPECT_EQ(model.deviceMacAddress, c.mac) << vanyxsdk_hexString(c.reply);
    EXPECT_EQ(model.supportCTKD, c.ctkd) << vanyxsdk_hexString(c.reply);
    EXPECT_EQ(model.bond, c.bond) << vanyxsdk_hexString(c.reply);
    EXPECT_EQ(model.state, c.state) << vanyxsdk_hexString(c.reply);
    EXPECT_EQ(model.deviceName, c.name) << vanyxsdk_hexString(c.reply);
  }
}

// The CommRod manager's delegate: what it heard, and whether on the main queue.
class RecordingCommRodDelegate : public VanyxSmartBLECommRodManagerDelegate {
 public:
  void deviceDidConnected(const std::shared_ptr<VanyxSmartBLELocalDevice>& device) override {
    add("connected");
    std::lock_guard lock(mutex);
    localDevice = device;
  }
  void deviceConnectedFailWithError(const VanyxError& error) override { add("failed " + std::to_string(error.code)); }
  void deviceUploadSchema(const Value& s) override {
    add("schema");
    std::lock_guard lock(mutex);
    schema = s;
  }
  void add(std::string line) {
    std::lock_guard lock(mutex);
    allOnMain = allOnMain && mainQueue()->isCurrent();
    lines.push_back(std::move(line));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
  std::shared_ptr<VanyxSmartBLELocalDevice> localDevice;
  Value schema;
  bool allOnMain = true;
};

// The manager's delegate for found unbound devices.
class DiscoveryDelegate : public VanyxSmartBLEManagerDelegate {
 public:
  void didDiscoveryDeviceWithUUID(const std::string& uuid, const std::string& productKey) override {
    std::lock_guard lock(mutex);
    lines.push_back("uuid " + uuid + " " + productKey);
  }
  void didDiscoveryDeviceWithDeviceInfo(const std::shared_ptr<VanyxBLEAdvModel>& model) override {
    std::lock_guard lock(mutex);
    lines.push_back("model " + model->uuid.value_or("") + (model->peripheral ? " with peripheral" : ""));
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

const BleUuid kCustomService = BleUuid::from16(0x1950);
const BleUuid kCustomRead = BleUuid::from16(0x2C01);
const BleUuid kCustomWrite = BleUuid::from16(0x2C02);
const BleUuid kCustomNotify = BleUuid::from16(0x2C03);

class BleCommRodChannelTest : public BleDispatcherTest {
 protected:
  // A connected device whose record the cache holds, with readable, writable and notifying characteristics
  // of its own service.
  SecretLink customDevice() {
    auto link = make(blesecrettest::transferProfile());
    link.peer->addService(kCustomService)
        .addCharacteristic(kCustomService, kCustomRead, kBlePropertyRead, Bytes{0xCA, 0xFE})
        .addCharacteristic(kCustomService, kCustomWrite, kBlePropertyWrite)
        .addCharacteristic(kCustomService, kCustomNotify, kBlePropertyNotify);
    link.peer->publish();
    settle();
    link.device->configSchemaDict(Value::parse(R"([{"id":"1","type":"obj","property":{"type":"bool"}}])"));
    link.config->setHandlerDelegate(reports);
    const size_t before = outcomes.lines().size();
    connect(link);
    EXPECT_TRUE(outcomeCount(before + 1));
    flush();
    cacheOwnRecord({});
    return link;
  }
  VanyxSmartBLEManager& manager() { return VanyxSmartBLEManager::sharedInstance(); }
};

TEST_F(BleCommRodChannelTest, TheCustomChannelReadsWritesAndNotifiesTheDevicesOwnCharacteristics) {
  auto link = customDevice();
  struct Result {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string line) {
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    }
    size_t size() {
      std::lock_guard lock(mutex);
      return lines.size();
    }
  };
  auto result = std::make_shared<Result>();
  readWithDeviceId(manager(), keys.devId, "1950", "2C01", [result](const Bytes& value, const std::optional<VanyxError>& e) {
    result->add("read " + vanyxsdk_hexString(value) + (e ? " error" : ""));
  });
  ASSERT_TRUE(pacedUntil([&] { return result->size() == 1; }));
  writeWithDeviceId(manager(), keys.devId, Bytes{0x01, 0x02}, "1950", "2c02", [result](const std::optional<VanyxError>& e) {
    result->add(std::string("write") + (e ? " error" : ""));
  });
  ASSERT_TRUE(pacedUntil([&] { return result->size() == 2; }));
  EXPECT_EQ(link.peer->writes(kCustomWrite), std::vector<Bytes>{(Bytes{0x01, 0x02})});
  notifyWithDeviceId(manager(), keys.devId, true, "1950", "2C03", [result](const Bytes& value, const std::optional<VanyxError>& e) {
    result->add("notify " + vanyxsdk_hexString(value) + (e ? " error" : ""));
  });
  ASSERT_TRUE(pacedUntil([&] { return link.peer->isSubscribed(kCustomNotify); }));
  link.peer->notify(kCustomService, kCustomNotify, Bytes{0x7E});
  ASSERT_TRUE(pacedUntil([&] {
    std::lock_guard lock(result->mutex);
    return std::find(result->lines.begin(), result->lines.end(), "notify 7e") != result->lines.end();
  }));
  std::lock_guard lock(result->mutex);
  EXPECT_EQ(result->lines[0], "read cafe");
  EXPECT_EQ(result->lines[1], "write");
}

TEST_F(BleCommRodChannelTest, WithoutASessionEachCustomOperationFailsWithItsOwnCode) {
  cacheOwnRecord({});  // cached, but no session registered
  std::vector<std::pair<std::string, int64_t>> seen;
  for (const auto& devId : {std::string("unknowndevice0001"), keys.devId}) {
    readWithDeviceId(manager(), devId, "1950", "2C01", [&](const Bytes& value, const std::optional<VanyxError>& e) {
      EXPECT_TRUE(value.empty());
      seen.emplace_back(e ? e->domain : "", e ? e->code : 0);
    });
    writeWithDeviceId(manager(), devId, Bytes{0x01}, "1950", "2C02", [&](const std::optional<VanyxError>& e) {
      seen.emplace_back(e ? e->domain : "", e ? e->code : 0);
    });
    notifyWithDeviceId(manager(), devId, true, "1950", "2C03", [&](const Bytes& value, const std::optional<VanyxError>& e) {
      EXPECT_TRUE(value.empty());
      seen.emplace_back(e ? e->domain : "", e ? e->code : 0);
    });
  }
  const std::string d(kCoreBLEErrorDomain);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int64_t>>{{d, 404}, {d, 403}, {d, 405}, {d, 404}, {d, 403}, {d, 405}}));
}

TEST_F(BleCommRodChannelTest, TheDualModeQueryReadsTheDevicesReplyAndRefusesAnOfflineDevice) {
  // Not connected: 124 on the main queue, nothing sent.
  cacheOwnRecord({});
  auto code = std::make_shared<std::atomic<int64_t>>(0);
  queryBLEDualModeBTInfoWithDeviceId(manager(), keys.devId, [](const VanyxBLEDualModeBTModel&) { FAIL(); },
                                     [code](const VanyxError& e) {
                                       EXPECT_TRUE(mainQueue()->isCurrent());
                                       *code = e.code;
                                     });
  ASSERT_TRUE(pacedUntil([&] { return code->load() != 0; }));
  EXPECT_EQ(code->load(), 124);

  auto link = customDevice();
  // The manager's own connect marks the device BLE-online; this session was connected by the fixture.
  VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId(keys.devId, true);
  link.peer->setCommandAnswer(0x60, Bytes{0x00, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x01, 0x01, 0x01, 0x04, 'S', 'p', 'k', '1'});
  auto model = std::make_shared<std::optional<VanyxBLEDualModeBTModel>>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  queryBLEDualModeBTInfoWithDeviceId(
      manager(), keys.devId,
      [model, done](const VanyxBLEDualModeBTModel& m) {
        EXPECT_TRUE(mainQueue()->isCurrent());
        *model = m;
        *done = true;
      },
      [done](const VanyxError& e) {
        ADD_FAILURE() << e.code;
        *done = true;
      });
  ASSERT_TRUE(pacedUntil([&] { return done->load(); }));
  ASSERT_TRUE(model->has_value());
  EXPECT_EQ((*model)->deviceMacAddress, "010203040506");
  EXPECT_TRUE((*model)->supportCTKD);
  EXPECT_TRUE((*model)->bond);
  EXPECT_EQ((*model)->state, 1);
  EXPECT_EQ((*model)->deviceName, "Spk1");
  const auto sent = link.peer->commandsOfType(0x60);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].payload.empty());
}

TEST_F(BleCommRodChannelTest, LocalActivationThroughTheCommRodManagerReachesItsDelegate) {
  constexpr const char* kAppSchema = R"([{"id":"1","type":"obj","property":{"type":"bool"}}])";
  constexpr const char* kDeviceSchema =
      R"([{"id":"1","type":"obj","property":{"type":"bool"}},{"id":"2","type":"obj","property":{"type":"bool"}}])";
  auto rod = VanyxSmartBLECommRodManager::create();
  auto delegate = std::make_shared<RecordingCommRodDelegate>();
  rod->setDelegate(delegate);

  // No session for the uuid: 122 "device is not connect".
  rod->connectDevice("nosuchuuid000001", "mk1", kAppSchema);
  ASSERT_TRUE(pacedUntil([&] { return delegate->snapshot().size() == 1; }));
  EXPECT_EQ(delegate->snapshot()[0], "failed 122");

  auto profile = blesecrettest::transferProfile();
  profile.bound = false;
  auto link = make(profile, VanyxBLETypeSecurity, [](VanyxBLEDeviceFields& f) {
    f.IDType = 1;
    f.mac = "dc234d010203";
  });
  link.peer->setLocalActivation("mk1", kDeviceSchema);
  auto found = std::make_shared<VanyxBLEAdvModel>();
  found->uuid = keys.uuid;
  rod->connectDevice(found, "mk1", kAppSchema);
  ASSERT_TRUE(pacedUntil([&] { return delegate->snapshot().size() >= 3; }));
  flush();
  EXPECT_EQ(delegate->snapshot(), (std::vector<std::string>{"failed 122", "schema", "connected"}));
  std::lock_guard lock(delegate->mutex);
  EXPECT_TRUE(delegate->allOnMain);
  ASSERT_TRUE(delegate->localDevice);
  EXPECT_EQ(delegate->localDevice->deviceInfo(), link.device);
  EXPECT_EQ(delegate->schema.size(), 2u);
}

TEST_F(BleCommRodChannelTest, AWrongMachineKeyFailsAndMarksTheSessionKnown) {
  auto rod = VanyxSmartBLECommRodManager::create();
  auto delegate = std::make_shared<RecordingCommRodDelegate>();
  rod->setDelegate(delegate);
  auto profile = blesecrettest::transferProfile();
  profile.bound = false;
  auto link = make(profile, VanyxBLETypeSecurity, [](VanyxBLEDeviceFields& f) {
    f.IDType = 1;
    f.mac = "dc234d010203";
  });
  link.peer->setLocalActivation("mk1", R"([])");
  rod->connectDevice(keys.uuid, "wrong", "[]");
  ASSERT_TRUE(pacedUntil([&] { return !delegate->snapshot().empty(); }));
  flush();
  ASSERT_EQ(delegate->snapshot().size(), 1u);
  EXPECT_EQ(delegate->snapshot()[0].rfind("failed ", 0), 0u);
  EXPECT_EQ(registryState(), VanyxBLEDeviceStateKnown);
}

TEST_F(BleCommRodChannelTest, AFoundDeviceIsReportedOnlyWithAUuid) {
  auto discovery = std::make_shared<DiscoveryDelegate>();
  manager().setDelegate(discovery);
  testbed::NotificationLog log({kNotificationBLEUnActiveDeviceUpdate});
  for (const std::string uuid : {"", "founduuid0000001"}) {
    auto device = VanyxBLEDeviceInfo::initWithUUID(uuid.empty() ? "placeholder00001" : uuid, "");
    auto model = std::make_shared<VanyxBLEAdvModel>();
    model->uuid = uuid;
    model->productId = "pidtest1";
    device->updateFields([&](VanyxBLEDeviceFields& f) { f.advModel = model; });
    localDeviceDiscovery(manager(), device);
  }
  flush();
  std::lock_guard lock(discovery->mutex);
  EXPECT_EQ(discovery->lines, (std::vector<std::string>{"uuid founduuid0000001 pidtest1", "model founduuid0000001"}));
  EXPECT_EQ(log.count(kNotificationBLEUnActiveDeviceUpdate), 1u);
}

}  // namespace
}  // namespace vanyx::bledispatchtest
