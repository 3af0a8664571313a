// The BLE manager's record upkeep against the test cloud: the version report of a connected device, the
// secure-channel and capability metas, and the extension-property refresh.
#include "ble_manager_fixture.h"

#include "device_model/cache/ble_online_status.h"
#include "device_model/records/device_ota_model.h"
#include "foundation/json.h"

namespace vanyx::blemanagertest {
namespace {

class BleManagerRecordsTest : public BleManagerTest {
 protected:
  VanyxBLEDevicePtr registered(const std::string& uuid, const std::function<void(VanyxBLEDeviceFields&)>& setup) {
    auto device = VanyxBLEDeviceInfo::initWithUUID(uuid, "");
    // The fields are filled before the device is registered, so the registry never offers one
    // without its devId or protocol version.
    device->setConfigManager(std::make_shared<CountingSession>());
    device->updateFields(setup);
    registry().addDeviceInfo(device);
    return device;
  }
  // The meta is taken by value, so moving it into the model leaves the caller's case intact for a
  // later comparison with the cached model.
  std::shared_ptr<VanyxSmartDeviceModel> cachedWithMeta(const std::string& devId, const std::string& uuid, Value meta) {
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->setDevId(devId);
    model->setUuid(uuid);
    model->setCapability(1u << 10);
    model->setHomeId(kHomeId);
    model->setMeta(std::move(meta));
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
    return model;
  }
};

TEST_F(BleManagerRecordsTest, TheVersionReportListsTheModuleTheMcuAndExtraChannels) {
  struct Case {
    const char* mcuSv;
    std::vector<int64_t> channels;
  };
  // The module's own version is always channel 1. Channel 9 is reported for MCU version 2.0.0 but
  // not for 0.0.0, although channel_modules lists a 9 in both rounds. Of the extra channels 10 and
  // 19 are passed on and 20 is left out.
  const Case cases[] = {{"2.0.0", {1, 9, 10, 19}}, {"0.0.0", {1, 10, 19}}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mcuSv);
    const std::string devId = "versions000000000" + std::to_string(n);
    // Each round gets its own devId and uuid. The counter moves on only here, after the devId has
    // used it, so both end in the same number.
    const std::string uuid = "versionsuuid00000" + std::to_string(n++);
    cacheDevice(devId, uuid, "", 1u << 10);
    auto device = registered(uuid, [&](VanyxBLEDeviceFields& f) {
      f.devId = devId;
      f.sv = "1.2.0";
      f.pv = "3.2";
      f.mcuSv = c.mcuSv;
      f.channel_modules = Value::array({Value{{"otaChannel", 9}, {"softVer", "9.0"}}, Value{{"otaChannel", 10}, {"softVer", "3.0"}},
                                        Value{{"otaChannel", 19}, {"softVer", "4.0"}}, Value{{"otaChannel", 20}, {"softVer", "5.0"}}});
    });
    manager().updateDeviceInfo(device);
    // The report is sent in the background and the call list keeps earlier rounds, so the wait
    // looks for this round's devId rather than for any call.
    ASSERT_TRUE(pacedUntil([&] {
      for (const auto& call : ble.callsOf("vanyx.m.device.versions.update")) {
        if (call.value("devId", "") == devId) return true;
      }
      return false;
    }));
    Value versions;
    for (const auto& call : ble.callsOf("vanyx.m.device.versions.update")) {
      // The versions travel as JSON text inside the request and have to be parsed again. Text that
      // does not parse becomes a null value, which the array check below rejects.
      if (call.value("devId", "") == devId) versions = vanyxsdk_objectFromJSONString(call.value("versions", "")).value_or(Value());
    }
    ASSERT_TRUE(versions.is_array());
    std::vector<int64_t> channels;
    // An entry without a channel reads as -1, which no expected list contains.
    for (const auto& entry : versions) channels.push_back(entry.value("channel", int64_t{-1}));
    // Compares order as well as content: the module comes first, which the index checks below rely
    // on.
    EXPECT_EQ(channels, c.channels);
    EXPECT_EQ(versions[0].value("version", ""), "1.2.0");
    EXPECT_EQ(versions[0].value("pv", ""), "3.2");
    EXPECT_FALSE(versions[1].contains("pv"));
    // The same updateDeviceInfo call also has to mark the device online in the BLE list, under its
    // devId.
    EXPECT_EQ(VanyxBLEOnlineStatus::sharedInstance().bleList()[devId].value("isOnline", false), true);
  }
}

TEST_F(BleManagerRecordsTest, SecureChannelAndCapabilityMetasAreUploadedOnlyWhenTheyDiffer) {
  // Matches what the manager uploads, which is enable 1. The other text differs from it in enable
  // alone.
  const std::string same = R"({"enable":1,"version":"1.0"})";
  const std::string other = R"({"enable":0,"version":"1.0"})";
  struct Case {
    const char* name;
    Value meta;      // the cached device's metas
    bool v2;
    const char* pv;
    const char* recordCapability;  // the extension-property record's (empty: none)
    bool uploadsChannel;
    bool uploadsCapability;
    // Whether the cached model's btScyChannel ends up different from the one it started with.
    bool modelChanges;
  };
  // An upload does not always change the cached model: a btScyChannel that is an object instead of
  // text is uploaded, yet the model keeps its old value. The capability rows compare the record
  // with the device's 0104: 0001 at 3.9 differs and is sent, 0104 at 4.2 is equal and is not, and
  // a missing record at 4.2 counts as different. At 4.0 and 4.1 no capability is sent even without
  // a record.
  const Case cases[] = {
      {"same enable as text", Value{{"btScyChannel", same}}, true, "4.0", "", false, false, false},
      {"other enable as text", Value{{"btScyChannel", other}}, true, "4.0", "", true, false, true},
      {"not text", Value{{"btScyChannel", Value{{"enable", 0}}}}, true, "4.0", "", true, false, false},
      {"absent", Value::object(), true, "4.1", "", true, false, true},
      {"absent, no V2", Value::object(), false, "4.1", "", false, false, false},
      {"capability at 3.9", Value::object(), false, "3.9", "0001", false, true, false},
      {"capability at 4.2", Value::object(), false, "4.2", "", false, true, false},
      {"capability unchanged at 4.2", Value::object(), false, "4.2", "0104", false, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string devId = "metas000000000000" + std::to_string(n);
    const std::string uuid = "metasuuid00000000" + std::to_string(n++);
    cachedWithMeta(devId, uuid, c.meta);
    if (*c.recordCapability) {
      auto record = std::make_shared<VanyxSmartDeviceOTAModel>();
      record->setDevId(devId);
      record->setBluetoothCapability(c.recordCapability);
      VanyxCoreCacheService::sharedInstance().updateDeviceOtaMode(record);
      testbed::waitForCoreCacheWrites();
    }
    auto device = registered(uuid, [&](VanyxBLEDeviceFields& f) {
      f.devId = devId;
      f.pv = c.pv;
      f.isSupportV2Secret = c.v2;
      f.bleCapability = "0104";
    });
    // The call list grows over the rounds, so each one counts from its own starting point.
    const size_t before = ble.callsOf("vanyx.m.device.meta.save").size();
    manager().validateBLEBeaconCapability(device);
    // Some cases expect no upload at all, so the test lets the cloud work finish instead of
    // polling for a call that may never come.
    waitForCloud();
    const auto calls = ble.callsOf("vanyx.m.device.meta.save");
    const bool uploads = c.uploadsChannel || c.uploadsCapability;
    ASSERT_EQ(calls.size(), before + (uploads ? 1 : 0));
    if (uploads) {
      auto metas = vanyxsdk_objectFromJSONString(calls.back().value("metas", "")).value_or(Value());
      EXPECT_EQ(metas.contains("btScyChannel"), c.uploadsChannel);
      EXPECT_EQ(metas.contains("bluetoothCapability"), c.uploadsCapability);
      if (c.uploadsChannel) { EXPECT_EQ(metas["btScyChannel"]["enable"], 1); }
    }
    auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
    ASSERT_TRUE(model);
    // A missing btScyChannel reads as null on both sides: absent before and after is no change,
    // absent before and filled in afterwards is one.
    const bool changed = model->meta().value("btScyChannel", Value()) != c.meta.value("btScyChannel", Value());
    EXPECT_EQ(changed, c.modelChanges);
  }
  // Below protocol 3.0 nothing is looked at.
  auto old = registered("metasolduuid00001", [](VanyxBLEDeviceFields& f) {
    f.devId = "metasold000000001";
    // Only the version keeps this device quiet: with V2 support and no btScyChannel, the "absent"
    // case above does upload at 4.1.
    f.pv = "2.9";
    f.isSupportV2Secret = true;
  });
  cachedWithMeta("metasold000000001", "metasolduuid00001", Value::object());
  const size_t before = ble.callsOf("vanyx.m.device.meta.save").size();
  manager().validateBLEBeaconCapability(old);
  waitForCloud();
  EXPECT_EQ(ble.callsOf("vanyx.m.device.meta.save").size(), before);
}

TEST_F(BleManagerRecordsTest, TheExtensionPropertyRefreshStoresTheCloudsRecordsBeforeItSucceeds) {
  ble.setExtProps(Value::array({Value{{"devId", "extprops000000001"}, {"bluetoothCapability", "0204"}, {"beaconKey", "bk"}}}));
  auto done = std::make_shared<std::atomic<bool>>(false);
  // No failure handler is given, so a failed refresh shows up only as the wait below running out.
  manager().updateLocalOtaModelWithDeviceId("extprops000000001", [done] { *done = true; }, nullptr);
  ASSERT_TRUE(pacedUntil([&] { return done->load(); }));
  // Read right after success without waiting for cache writes, which is what proves the record was
  // stored before the success handler ran.
  auto record = VanyxCoreCacheService::sharedInstance().getDeviceOtaInfoWithDevId("extprops000000001");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->bluetoothCapability(), "0204");
  EXPECT_EQ(record->beaconKey(), "bk");
  auto asked = ble.callsOf("vanyx.m.device.ext.prop.batch.get");
  ASSERT_FALSE(asked.empty());
  // The request is a batch one, so even a single device is asked for as a list of one devId.
  EXPECT_EQ(asked.back()["devIds"], Value::array({"extprops000000001"}));
}

}  // namespace
}  // namespace vanyx::blemanagertest
