// The business tools: device model look-up by uuid or mac, the dual-mode and BLE-control rules, the connect
// type, array splitting, the big-data payloads, the re-keying of a dual-mode session, and the bind-status
// batch against the test cloud.
#include "ble_manager_fixture.h"

#include "ble/frame/cryptology_protocol.h"
#include "ble/manager/ble_biz_tools.h"
#include "ble/session/ble_factory.h"
#include "device_model/cache/ble_online_status.h"
#include "foundation/crypto/hash.h"
#include "foundation/hex.h"
#include "mqtt/messaging/message_handle_service.h"

namespace vanyx::blemanagertest {
namespace {

using BleBizToolsTest = BleManagerTest;

constexpr uint64_t kBle = 1ull << 10;
constexpr uint64_t kWifi = 1ull << 0;
constexpr uint64_t kWired = 1ull << 1;

TEST_F(BleBizToolsTest, DeviceModelLookUpByUuidOrColonFreeMac) {
  cacheDevice("dev-a", "uuid-a", "DC:23:4D:0A:0B:0C");
  cacheDevice("dev-b", "dc234d0a0b0c", "11:22:33:44:55:66");  // a uuid that looks like another's mac
  struct Case {
    const char* key;
    const char* devId;  // "" none
  };
  const Case cases[] = {
      {"uuid-a", "dev-a"},
      {"DC234D0A0B0C", "dev-a"},
      {"dc234d0a0b0c", "dev-b"},  // the uuid of dev-b matches before dev-a's mac in its own entry
      {"112233445566", "dev-b"},
      {"11:22:33:44:55:66", ""},  // with colons: no device
      {"UUID-A", ""},             // a uuid is matched exactly
      {"", ""},
  };
  for (const auto& c : cases) {
    auto model = VanyxBLEBizTools::getDeviceModelWithUUID(c.key);
    EXPECT_EQ(model ? model->devId() : "", c.devId) << c.key;
    EXPECT_EQ(VanyxBLEBizTools::deviceIsActive(c.key), std::string(c.devId) != "") << c.key;
  }
  // A record whose mac or uuid changes, and one that leaves the cache, are seen at the next look-up.
  auto a = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("dev-a");
  a->setMac("DC:23:4D:0A:0B:0D");
  EXPECT_FALSE(VanyxBLEBizTools::getDeviceModelWithUUID("DC234D0A0B0C"));
  EXPECT_EQ(VanyxBLEBizTools::getDeviceModelWithUUID("DC234D0A0B0D"), a);
  a->setUuid("uuid-a2");
  EXPECT_FALSE(VanyxBLEBizTools::getDeviceModelWithUUID("uuid-a"));
  EXPECT_EQ(VanyxBLEBizTools::getDeviceModelWithUUID("uuid-a2"), a);
  VanyxCoreCacheService::sharedInstance().removeDeviceWithDevId("dev-a");
  testbed::waitForCoreCacheWrites();
  EXPECT_FALSE(VanyxBLEBizTools::getDeviceModelWithUUID("uuid-a2"));
}

TEST_F(BleBizToolsTest, DualModeAndBleControlRules) {
  struct Case {
    const char* devId;
    uint64_t capability;
    bool dualMode;
  };
  const Case cases[] = {
      {"dm-ble-wifi", kBle | kWifi, true}, {"dm-ble-wired", kBle | kWired, true},
      {"dm-ble", kBle, false},             {"dm-wifi", kWifi, false},
  };
  for (const auto& c : cases) {
    cacheDevice(c.devId, std::string("uuid-") + c.devId, "", c.capability);
    EXPECT_EQ(VanyxBLEBizTools::isDualModeDevice(std::string("uuid-") + c.devId), c.dualMode) << c.devId;
    EXPECT_EQ(VanyxBLEBizTools::isDualModeDeviceWithDevId(c.devId), c.dualMode) << c.devId;
  }
  EXPECT_FALSE(VanyxBLEBizTools::isDualModeDevice("uuid-unknown"));

  // BLE control: BLE first always; otherwise not while the device is online over Wi-Fi and MQTT has network.
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("dm-ble-wifi");
  auto device = VanyxBLEDeviceInfo::initWithUUID("uuid-dm-ble-wifi", "");
  const bool network = VanyxMessageHandleService::sharedInstance().hasNetwork();
  struct Control {
    bool bleFirst;
    bool wifiOnline;
    bool allowed;
  };
  const Control controls[] = {{true, true, true}, {true, false, true}, {false, false, true}, {false, true, !network}};
  for (const auto& c : controls) {
    device->updateFields([&](auto& f) { f.isBLEChannelFirst = c.bleFirst; });
    model->setIsOnline(c.wifiOnline);
    EXPECT_EQ(VanyxBLEBizTools::dualModeDeviceSupportBLEControl(device), c.allowed) << c.bleFirst << c.wifiOnline;
    EXPECT_EQ(VanyxBLEBizTools::deviceBLEChannelFirst(device), c.bleFirst);
  }
}

TEST_F(BleBizToolsTest, ConnectTypeFromTheBluetoothConnectionMeta) {
  struct Case {
    Value metas;
    uint64_t type;
  };
  const Case cases[] = {
      {Value{{"bluetooth_connection", "3|2"}}, 3}, {Value{{"bluetooth_connection", "4|1"}}, 4},
      {Value{{"bluetooth_connection", "5|1"}}, 1}, {Value{{"bluetooth_connection", "2"}}, 1},
      {Value{{"bluetooth_connection", "2|1|3"}}, 1}, {Value::object(), 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string uuid = "uuid-ct-" + std::to_string(n++);
    auto model = cacheDevice("dev-" + uuid, uuid);
    model->setConfigMetas(c.metas);
    EXPECT_EQ(VanyxBLEBizTools::getConfigConnectTypeWithUUID(uuid), c.type) << c.metas.dump();
    EXPECT_EQ(VanyxBLEBizTools::getConfigConnectType(VanyxBLEDeviceInfo::initWithUUID(uuid, "")), c.type);
  }
  EXPECT_EQ(VanyxBLEBizTools::getConfigConnectTypeWithUUID("uuid-none"), 1u);
}

TEST(BleBizToolsPureTest, SplitArrayWithMaxLength) {
  struct Case {
    Value array;
    uint64_t max;
    size_t extracted;
    size_t remaining;
  };
  const Case cases[] = {
      {Value{1, 2, 3}, 3, 3, 0}, {Value{1, 2, 3}, 2, 2, 1}, {Value{1, 2, 3}, 0, 0, 3},
      {Value{1, 2, 3}, 9, 3, 0}, {Value::array(), 2, 0, 0},  {Value("text"), 2, 0, 0},
  };
  for (const auto& c : cases) {
    const Value split = splitArrayWithMaxLength(c.array, c.max);
    EXPECT_EQ(split["extracted"].size(), c.extracted) << c.array.dump() << " " << c.max;
    EXPECT_EQ(split["remaining"].size(), c.remaining) << c.array.dump() << " " << c.max;
  }
  EXPECT_EQ(splitArrayWithMaxLength(Value{1, 2, 3}, 2), (Value{{"extracted", {1, 2}}, {"remaining", {3}}}));
}

TEST(BleBizToolsPureTest, BigDataPayloadsStopAtFourHexDigits) {
  EXPECT_EQ(VanyxBLEBizTools::bigDataSummary(1), (Bytes{0x00, 0x01}));
  EXPECT_EQ(VanyxBLEBizTools::bigDataDel(0x0A0B), (Bytes{0x0A, 0x0B}));
  EXPECT_EQ(VanyxBLEBizTools::bigDataSummary(65535), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(VanyxBLEBizTools::bigDataBlockSummaryType(2, 65535), (Bytes{0x00, 0x02, 0xFF, 0xFF}));
  EXPECT_TRUE(VanyxBLEBizTools::bigDataSummary(65536).empty());
  EXPECT_TRUE(VanyxBLEBizTools::bigDataDel(65536).empty());
  EXPECT_TRUE(VanyxBLEBizTools::bigDataBlockSummaryType(2, 65536).empty());
  EXPECT_TRUE(VanyxBLEBizTools::bigDataBlockSummaryType(65536, 1).empty());
  EXPECT_TRUE(VanyxBLEBizTools::bigDataBlockSummaryType(1, -1).empty());
}

TEST_F(BleBizToolsTest, ADualModePairingSessionIsReKeyedFromTheCloudRecord) {
  auto model = cacheDevice("dev-rekey", "uuid-rekey", "", kBle | kWifi);
  model->setLocalKey("LocalKey0123abcd");
  model->setSecKey("SecretKey0123456");
  for (bool v2 : {true, false}) {
    SCOPED_TRACE(v2);
    auto device = VanyxBLEDeviceInfo::initWithUUID("uuid-rekey", "");
    auto adv = std::make_shared<VanyxBLEAdvModel>();
    adv->bleType = VanyxBLETypeSecurityDualMode6;
    device->updateFields([&](auto& f) {
      f.advModel = adv;
      f.isSupportV2Secret = v2;
    });
    VanyxBLEFactory::distributionMgr(device);
    registry().addDeviceInfo(device);
    auto crypto = device->configManager()->cryptologyManager();
    crypto->setDeviceSrand("a1b2c3d4e5f60718");
    VanyxBLEBizTools::updateBLEDeviceOnline(model);
    EXPECT_EQ(device->fields().devId, "dev-rekey");
    const std::string keyHex = v2 ? vanyxsdk_hexString(std::string_view("LocalKey0123abcd")) +
                                        vanyxsdk_hexString(std::string_view("SecretKey0123456")) + "a1b2c3d4e5f60718"
                                  : vanyxsdk_hexString(std::string_view("LocalK")) + "a1b2c3d4e5f60718";
    EXPECT_EQ(crypto->sessionKey(), vanyxsdk_md5String(vanyxsdk_dataFromHexString(keyHex)));
  }
  // A session of another pairing kind is left alone.
  auto single = VanyxBLEDeviceInfo::initWithUUID("uuid-rekey", "");
  auto adv = std::make_shared<VanyxBLEAdvModel>();
  adv->bleType = VanyxBLETypeSecurity;
  single->updateFields([&](auto& f) { f.advModel = adv; });
  VanyxBLEFactory::distributionMgr(single);
  registry().addDeviceInfo(single);
  VanyxBLEBizTools::updateBLEDeviceOnline(model);
  EXPECT_EQ(single->fields().devId, "");
}

// ---- the bind-status batch ----

class BleBindBatchTest : public BleManagerTest {
 protected:
  struct Outcomes {
    std::mutex mutex;
    std::vector<std::string> lines;
    bool allOnMain = true;
    void add(std::string line) {
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
      allOnMain = allOnMain && isMainThread();
    }
    std::vector<std::string> sorted() {
      std::lock_guard lock(mutex);
      auto copy = lines;
      std::sort(copy.begin(), copy.end());
      return copy;
    }
  };

  static std::shared_ptr<VanyxBLEAdvModel> advert(const std::string& id, bool byMac = false, std::string pid = "enc") {
    auto model = std::make_shared<VanyxBLEAdvModel>();
    if (byMac) {
      model->IDType = VanyxBLEIDTypeMAC;
      model->mac = id;
    } else {
      model->uuid = id;
    }
    if (!pid.empty()) model->productId = pid + id;
    return model;
  }
  void ask(const std::string& name, const std::shared_ptr<VanyxBLEAdvModel>& model) {
    tools.unbindDeviceHandle(model, [this, name] { outcomes.add(name + " ok"); },
                             [this, name](const VanyxError& e) { outcomes.add(name + " " + std::to_string(e.code)); });
  }
  void finish() {
    waitForCloud();
    settle();
  }

  VanyxBLEBizTools& tools = *VanyxSmartBLEManager::sharedInstance().bizTools();
  Outcomes outcomes;
};

TEST_F(BleBindBatchTest, RequestsWithinOneAndAHalfSecondsShareACall) {
  ble.setBindState("b-1", testbed::WorldBle::BindState::released);
  ble.setBindState("b-3", testbed::WorldBle::BindState::released);
  ask("first", advert("b-1"));
  advance(1.0);
  ask("second", advert("b-2"));
  advance(0.49);
  EXPECT_TRUE(ble.bindStatusBatches().empty());
  advance(0.02);
  finish();
  advance(0.49);  // the third, 2 s after the first, waits for the next batch
  ask("third", advert("b-3"));
  finish();
  ASSERT_EQ(ble.bindStatusBatches().size(), 1u);
  EXPECT_EQ(ble.bindStatusBatches()[0],
            (Value{{{"encryptValue", "encb-1"}, {"uuid", "b-1"}}, {{"encryptValue", "encb-2"}, {"uuid", "b-2"}}}));
  advance(1.5);
  finish();
  ASSERT_EQ(ble.bindStatusBatches().size(), 2u);
  EXPECT_EQ(ble.bindStatusBatches()[1].size(), 1u);
  EXPECT_EQ(outcomes.sorted(), (std::vector<std::string>{"first ok", "second 124", "third ok"}));
  EXPECT_TRUE(outcomes.allOnMain);
}

TEST_F(BleBindBatchTest, TheTenthRequestSendsAtOnceAndEveryOutcomeComesOnce) {
  ble.setBindState("AABBCC000001", testbed::WorldBle::BindState::permissionDenied);
  ble.setBindState("t-2", testbed::WorldBle::BindState::leftOut);
  ble.setBindState("t-3", testbed::WorldBle::BindState::released);
  ble.addExtraBindResult({{"uuid", "t-nobody"}, {"success", true}, {"deviceBind", false}});
  ask("mac", advert("AABBCC000001", true));
  ask("leftout", advert("t-2"));
  ask("twice-a", advert("t-3"));
  ask("twice-b", advert("t-3"));  // the same device: replaces the first, which gets its answer
  for (int i = 4; i <= 9; ++i) ask("n" + std::to_string(i), advert("t-" + std::to_string(i)));
  EXPECT_EQ(tools.pendingBindCount(), 9u);
  ask("n10", advert("t-10"));  // the tenth waiting request
  finish();
  ASSERT_EQ(ble.bindStatusBatches().size(), 1u);
  EXPECT_EQ(ble.bindStatusBatches()[0].size(), 10u);
  EXPECT_TRUE(ble.bindStatusBatches()[0].front().contains("mac"));
  advance(2);
  finish();
  EXPECT_EQ(ble.bindStatusBatches().size(), 1u);
  std::vector<std::string> expected{"leftout 124", "mac 140", "twice-a ok", "twice-b ok"};
  for (int i = 4; i <= 10; ++i) expected.push_back("n" + std::to_string(i) + " 124");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(outcomes.sorted(), expected);
}

TEST_F(BleBindBatchTest, AFailedCallFailsEveryRequestOnceWithTheCloudsError) {
  ble.failBindStatus("SERVICE_BUSY");
  ask("a", advert("f-1"));
  ask("b", advert("f-2"));
  ask("no-product", advert("f-3", false, ""));  // cannot be asked: fails at once
  advance(1.6);
  finish();
  const auto lines = outcomes.sorted();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "no-product 124");
  EXPECT_EQ(lines[0].rfind("a ", 0), 0u);
  EXPECT_NE(lines[0], "a ok");
  EXPECT_EQ(lines[0].substr(2), lines[1].substr(2));
  ASSERT_EQ(ble.bindStatusBatches().size(), 1u);
  EXPECT_EQ(ble.bindStatusBatches()[0].size(), 2u);
}

TEST(BleBindAnswerTest, ResultsAreReadTolerantly) {
  const Value answer = Value::parse(
      R"([{"uuid":"u1","success":true,"deviceBind":false},7,{"mac":"m1","success":false,"failReason":"PERMISSION_DENIED"},
          {"uuid":5,"success":"yes","deviceBind":1}])");
  auto results = vanyxBindResultsFromAnswer(answer);
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 3u);
  EXPECT_TRUE((*results)[0].success);
  EXPECT_FALSE((*results)[0].deviceBind);
  EXPECT_EQ((*results)[1].failReason, "PERMISSION_DENIED");
  EXPECT_EQ((*results)[2].uuid, "");
  EXPECT_FALSE((*results)[2].success);
  EXPECT_TRUE((*results)[2].deviceBind);
  EXPECT_FALSE(vanyxBindResultsFromAnswer(Value{{"uuid", "u1"}}));
}

}  // namespace
}  // namespace vanyx::blemanagertest
