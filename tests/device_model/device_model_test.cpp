// The device record: factory and in-place update, the transform's steps, derived answers, hooks to later
// subsystems, archiving and malformed input.
#include <gtest/gtest.h>

#include <thread>

#include "device_model/records/device_model.h"
#include "testbed/cloud_records/sample_device_json.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

class DeviceModelTest : public ::testing::Test {
 protected:
  void SetUp() override { VanyxSmartDeviceModel::hooks() = {}; }
  void TearDown() override { VanyxSmartDeviceModel::hooks() = {}; }

  // A one-device core cache behind the cachedDevice hook.
  void cache(std::shared_ptr<VanyxSmartDeviceModel> model) {
    VanyxSmartDeviceModel::hooks().cachedDevice = [model](const std::string& id) {
      return model && model->devId() == id ? model : nullptr;
    };
  }

  static Value sample() { return Value::parse(testbed::sampleCloudDeviceJson()); }
};

TEST_F(DeviceModelTest, BuildsTheSampleDevice) {
  auto m = VanyxSmartDeviceModel::modelWithDictionary(sample());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->devId(), "vx2c0f7e1a9b3d4c5e6f");
  EXPECT_EQ(m->productVer(), "1.0.4");
  EXPECT_EQ(m->homeId(), 41720561);
  EXPECT_EQ(m->latitude(), "52.5200");
  EXPECT_EQ(m->deviceType(), 0u);
  EXPECT_DOUBLE_EQ(m->pv(), 2.2);
  EXPECT_DOUBLE_EQ(m->bv(), 5.8);
  EXPECT_TRUE(m->isNewFirmware());
  EXPECT_TRUE(m->supportAuto());
  EXPECT_EQ(m->otaUpgradeModes(), Value({0, 1}));
  EXPECT_EQ(m->cadv(), "1.0.3");
  ASSERT_EQ(m->schemaArray().size(), 7u);
  EXPECT_EQ(m->schemaArray()[2]->code(), "bright_value");
  EXPECT_DOUBLE_EQ(m->schemaArray()[2]->property()->max(), 1000);
  EXPECT_EQ(m->uiId(), "000001abcd");
  EXPECT_EQ(m->uiVersion(), "0.0.42");
  EXPECT_EQ(m->rnBizPack(), 1);
  ASSERT_EQ(m->uiComponentList().size(), 1u);
  EXPECT_EQ(m->uiComponentList()[0]->code(), "timer");
  EXPECT_EQ(m->switchDp(), "20");
  EXPECT_EQ(m->switchDpsMap(), Value({{"20", true}}));
  EXPECT_TRUE(m->switchDpsValue());
  EXPECT_EQ(m->meshCategoryExt(), (Bytes{0, 0}));
  EXPECT_TRUE(m->isRelayOpen());
  EXPECT_TRUE(m->isProxyOpen());
  EXPECT_TRUE(m->attributeIsSupport(12));
  EXPECT_EQ(m->originJson(), sample());
}

TEST_F(DeviceModelTest, IdsVersionsAndPanelReferences) {
  auto m = VanyxSmartDeviceModel::modelWithDictionary({{"id", 77}});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->devId(), "77");
  EXPECT_EQ(m->productId(), "77");
  EXPECT_EQ(m->productVer(), "1.0.0");

  struct Case {
    const char* ui;
    std::string id, version;
  } cases[] = {{"abc_1.2", "abc", "1.2"}, {"abc", "", ""}, {"a_b_c", "", ""}, {"_", "", ""}};
  for (const auto& c : cases) {
    auto d = VanyxSmartDeviceModel::modelWithDictionary({{"devId", "d"}, {"ui", c.ui}, {"rnFind", false}});
    EXPECT_EQ(d->uiId(), c.id) << c.ui;
    EXPECT_EQ(d->uiVersion(), c.version) << c.ui;
    EXPECT_FALSE(d->rnFind());
  }
  EXPECT_TRUE(VanyxSmartDeviceModel::modelWithDictionary({{"devId", "d"}, {"ui", "x"}})->rnFind());
  EXPECT_TRUE(VanyxSmartDeviceModel::modelWithDictionary({{"uiInfo", {{"ui", "p_1"}}}})->rnFind());
}

TEST_F(DeviceModelTest, ShortcutSwitchDps) {
  auto one = VanyxSmartDeviceModel::modelWithDictionary(
      {{"devId", "d"}, {"switchDp", "9"}, {"shortcut", {{"switchDps", {1}}}}});
  EXPECT_EQ(one->switchDp(), "1");
  auto fallback = VanyxSmartDeviceModel::modelWithDictionary(
      {{"devId", "d"}, {"switchDp", "9"}, {"shortcut", {{"switchDps", Value::array()}, {"switchDp", 3}}}});
  EXPECT_EQ(fallback->switchDps(), Value({3}));
  EXPECT_EQ(fallback->switchDp(), "9");

  VanyxSmartDeviceModel m;
  m.setSwitchDps({1, "2", 3});
  Value dps = {{"1", true}, {"2", "on"}, {"3", 0}};
  EXPECT_EQ(m.switchDpsMapFromDps(dps), Value({{"1", true}, {"3", 0}}));
  EXPECT_TRUE(m.switchDpsValueFromDps(dps));
  EXPECT_FALSE(m.switchDpsValueFromDps(Value::object()));
  EXPECT_FALSE(m.switchDpsValueFromDps("not a dictionary"));
}

TEST_F(DeviceModelTest, DpTimesVirtualDevicesAndMeshMeta) {
  auto m = VanyxSmartDeviceModel::modelWithDictionary(
      {{"devId", "d"},
       {"dpMaxTime", 5},
       {"dpsTime", {{"1", 10}}},
       {"dataPointInfo", {{"dpsTime", {{"1", 20}}}, {"dps", {{"1", true}}}}},
       {"virtual", true},
       {"meshCategory", "4010,0201"},
       {"meta", {{"meshCategoryExt", "8001"}, {"meshNodeRelayStatus", false}}}});
  EXPECT_EQ(m->dpsTime(), Value({{"1", 10}}));
  EXPECT_EQ(m->dps(), Value({{"1", true}}));
  EXPECT_TRUE(m->isVirtualDevice());
  EXPECT_EQ(m->gwType(), "v");
  EXPECT_DOUBLE_EQ(m->pv(), 2.0);
  EXPECT_EQ(m->pcc(), "4010");
  EXPECT_EQ(m->vendorInfo(), "4010,0201");
  EXPECT_EQ(m->meshCategoryExt(), (Bytes{0x80, 0x01}));
  EXPECT_TRUE(m->isSupportProxyAndRelay());
  EXPECT_FALSE(m->isRelayOpen());
  EXPECT_TRUE(m->isProxyOpen());
}

TEST_F(DeviceModelTest, MainModuleAndUpgradeFlag) {
  struct Case {
    const char* what;
    Value modules;
    bool online;
    std::string verSw;
    double pv, bv;
  } cases[] = {
      {"wifi first", {{"wifi", {{"isOnline", true}, {"verSw", "1"}, {"pv", "2.2"}, {"bv", "4"}}},
                      {"bluetooth", {{"verSw", "b"}}}}, true, "1", 2.2, 4},
      {"bluetooth gives pv only", {{"bluetooth", {{"isOnline", true}, {"verSw", "b"}, {"pv", "3.1"}}}}, true, "b", 3.1, 9},
      {"mcu never counts", {{"mcu", {{"isOnline", true}, {"verSw", "m"}}}}, false, "top", 7, 9},
      {"zigbee gives online and version", {{"mcu", {{"verSw", "m"}}}, {"zigbee", {{"verSw", "z"}}}}, false, "z", 7, 9},
  };
  for (const auto& c : cases) {
    auto m = VanyxSmartDeviceModel::modelWithDictionary(
        {{"devId", "d"}, {"verSw", "top"}, {"pv", 7}, {"bv", 9}, {"otaInfo", {{"otaModuleMap", c.modules}}}});
    EXPECT_EQ(m->storedIsOnline(), c.online) << c.what;
    EXPECT_EQ(m->verSw(), c.verSw) << c.what;
    EXPECT_DOUBLE_EQ(m->pv(), c.pv) << c.what;
    EXPECT_DOUBLE_EQ(m->bv(), c.bv) << c.what;
  }
}

TEST_F(DeviceModelTest, InPlaceUpdateKeepsOriginJsonAndUpgrading) {
  Value first = {{"devId", "d1"}, {"name", "A"}, {"moduleMap", {{"bluetooth", {{"upgradeStatus", 2}}}}}};
  auto cached = VanyxSmartDeviceModel::modelWithDictionary(first);
  ASSERT_TRUE(cached->upgrading());
  cached->setRoomId(12);
  cache(cached);

  auto updated = VanyxSmartDeviceModel::modelWithDictionary(
      {{"devId", "d1"}, {"name", "B"}, {"moduleMap", {{"bluetooth", {{"upgradeStatus", 0}}}}}});
  EXPECT_EQ(updated, cached);
  EXPECT_EQ(cached->name(), "B");
  EXPECT_EQ(cached->roomId(), 12);  // absent keys keep their values
  EXPECT_TRUE(cached->upgrading());
  EXPECT_EQ(cached->originJson(), first);

  // An id that the cache does not hold builds a new record, which the factory does not store.
  auto other = VanyxSmartDeviceModel::modelWithDictionary({{"id", "d2"}});
  EXPECT_NE(other, cached);
}

TEST_F(DeviceModelTest, DpsMergeWithTheDpCacheAndFilter) {
  auto& h = VanyxSmartDeviceModel::hooks();
  h.cachedDps = [](const std::string& id) -> std::optional<VanyxDeviceDpsCacheEntry> {
    if (id != "d") return std::nullopt;
    return VanyxDeviceDpsCacheEntry{{{"1", true}}, {{"1", 1000}}};
  };
  h.checkUpdateDps = [](const std::string&, const Value& dps, const Value&) -> std::optional<VanyxDeviceDpsCacheEntry> {
    if (dps.contains("stale")) return VanyxDeviceDpsCacheEntry{{{"2", 5}}, {{"2", 2000}}};
    return std::nullopt;
  };
  std::vector<std::string> filtered;
  h.filterDps = [&filtered](const Value& dps, const std::string& id, const VanyxSmartSchemaModelList&) {
    filtered.push_back(id);
    Value out = dps;
    if (out.is_object()) out.erase("junk");
    return out;
  };

  auto fromCache = VanyxSmartDeviceModel::modelWithDictionary({{"devId", "d"}, {"dps", Value::object()}});
  EXPECT_EQ(fromCache->dps(), Value({{"1", true}}));
  EXPECT_EQ(fromCache->dpsTime(), Value({{"1", 1000}}));
  auto uncached = VanyxSmartDeviceModel::modelWithDictionary({{"devId", "x"}});
  EXPECT_TRUE(uncached->dps().is_null());

  auto corrected = VanyxSmartDeviceModel::modelWithDictionary({{"devId", "d"}, {"dps", {{"stale", 1}}}});
  EXPECT_EQ(corrected->dps(), Value({{"2", 5}}));
  auto kept = VanyxSmartDeviceModel::modelWithDictionary({{"devId", "d"}, {"dps", {{"3", 1}, {"junk", 1}}}});
  EXPECT_EQ(kept->dps(), Value({{"3", 1}}));
  EXPECT_EQ(filtered.size(), 4u);

  // Capability-model devices skip the schema filter.
  VanyxSmartDeviceModel::modelWithDictionary(
      {{"devId", "d"}, {"dps", {{"junk", 1}}}, {"communication", {{"dataModel", 2}}}});
  EXPECT_EQ(filtered.size(), 4u);
}

TEST_F(DeviceModelTest, DerivedAnswersThroughHooks) {
  auto m = VanyxSmartDeviceModel::modelWithDictionary(
      {{"devId", "d"}, {"productId", "p"}, {"isMeshBleOnline", true}, {"isLocalOnline", true},
       {"baseAttribute", 1 << 7}, {"communication", {{"communicationNode", "d"}}}});
  EXPECT_DOUBLE_EQ(m->lpv(), 0);
  EXPECT_EQ(m->matterNodeId(), 0);
  EXPECT_FALSE(m->matterControlEnable());
  EXPECT_TRUE(m->dpCodes().is_null());
  EXPECT_TRUE(m->isMeshBleOnline());
  EXPECT_TRUE(m->isVanyxWIFIMatterDevice());
  EXPECT_EQ(m->onlineType(), 1u | 2u | 8u);

  auto& h = VanyxSmartDeviceModel::hooks();
  std::string panelKey;
  h.lanProtocolVersion = [](const std::string&) { return std::optional<std::string>("3.5"); };
  h.matterNodeId = [](const std::string&) { return int64_t{99}; };
  h.isLoginMesh = [](const VanyxSmartDeviceModel&) { return false; };
  h.standardizeReport = [](const Value&, const VanyxSmartDeviceModel&) { return std::optional<Value>(Value{{"switch", true}}); };
  h.uiPanelModel = [&panelKey](const std::string& key) {
    panelKey = key;
    return nullptr;
  };
  EXPECT_DOUBLE_EQ(m->lpv(), 3.5);
  EXPECT_EQ(m->matterNodeId(), 99);
  EXPECT_FALSE(m->isMeshBleOnline());
  EXPECT_EQ(m->dpCodes(), Value({{"switch", true}}));
  m->setProductVer("");
  m->uiPanelModel();
  EXPECT_EQ(panelKey, "p_1.0.0");
}

TEST_F(DeviceModelTest, SubscribeUsesTheInboundTopicOrFails) {
  auto m = VanyxSmartDeviceModel::modelWithDictionary({{"devId", "d1"}, {"localKey", "k"}, {"pv", 2.2}});
  std::optional<VanyxError> error;
  m->subscribeWithSuccess(nullptr, [&error](const VanyxError& e) { error = e; });
  testbed::drainMainQueue();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 1501);

  std::string topic;
  Value info;
  VanyxSmartDeviceModel::hooks().subscribeToTopic = [&](const std::string& t, const Value& i, VanyxSuccessHandler ok,
                                                        VanyxFailureError) {
    topic = t;
    info = i;
    ok();
  };
  bool done = false;
  m->subscribeWithSuccess([&done] { done = true; }, nullptr);
  EXPECT_TRUE(done);
  EXPECT_EQ(topic, "smart/mb/in/d1");
  EXPECT_EQ(info, Value({{"gwId", "d1"}, {"localKey", "k"}, {"pv", 2.2}}));

  // A device id that would change the topic's shape is refused before it reaches the channel.
  topic.clear();
  error.reset();
  auto bad = VanyxSmartDeviceModel::modelWithDictionary({{"devId", "a/#"}});
  bad->subscribeWithSuccess(nullptr, [&error](const VanyxError& e) { error = e; });
  testbed::drainMainQueue();
  EXPECT_TRUE(error);
  EXPECT_TRUE(topic.empty());
}

TEST_F(DeviceModelTest, LocalPropertyCarryOver) {
  auto cached = VanyxSmartDeviceModel::modelWithDictionary({{"devId", "n1"}, {"dps", {{"1", true}}}});
  cached->setIsMeshBleOnline(true);
  cached->setIsLocalOnline(true);
  cache(cached);
  auto rebuilt = VanyxSmartDeviceModel::modelWithJSON({{"devId", "n1"}});
  rebuilt->meshSubDevLoadCacheProperties();
  EXPECT_TRUE(rebuilt->storedIsMeshBleOnline());
  EXPECT_EQ(rebuilt->dps(), Value({{"1", true}}));
  EXPECT_FALSE(rebuilt->storedIsLocalOnline());
  rebuilt->zigbeeSubDevLoadCacheProperties();
  EXPECT_TRUE(rebuilt->storedIsLocalOnline());
  rebuilt->loadCacheWithProperties({"noSuchProperty"});
  const auto& names = VanyxSmartDeviceModel::VanyxSmartDeviceModelProperties();
  EXPECT_NE(std::find(names.begin(), names.end(), "isOriginMatter"), names.end());
}

TEST_F(DeviceModelTest, ArchiveRoundTripAndCopyAreEqual) {
  auto m = VanyxSmartDeviceModel::modelWithDictionary(sample());
  Value archive = m->toJson();
  auto restored = VanyxSmartDeviceModel::fromJson(Value::parse(archive.dump()));
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, *m);
  EXPECT_EQ(restored->modelHash(), m->modelHash());
  EXPECT_EQ(restored->schemaArray().size(), 7u);
  EXPECT_EQ(restored->moduleMap()->wifi()->cadv(), "1.0.3");

  VanyxSmartDeviceModel copy(*m);
  EXPECT_EQ(copy, *m);
  copy.setDps({{"20", false}});
  EXPECT_FALSE(copy == *m);
  EXPECT_EQ(m->dps()["20"], true);

  Value cloud = m->modelToJSONObject();
  EXPECT_FALSE(cloud.contains("schemaArray"));
  EXPECT_EQ(cloud["gatewayVerCAD"], "1.0.3");
  EXPECT_EQ(cloud["otaInfo"]["supportAuto"], true);
}

TEST_F(DeviceModelTest, MalformedAndPartialJson) {
  for (const Value& bad : {Value(), Value(1), Value("{}"), Value::array({1})}) {
    EXPECT_FALSE(VanyxSmartDeviceModel::modelWithDictionary(bad)) << bad;
  }
  EXPECT_FALSE(VanyxSmartDeviceModel::modelWithDictionary(Value::parse("{\"devId\":", nullptr, false)));

  Value partial = {{"devId", {1, 2}},
                   {"dps", "not a dictionary"},
                   {"capability", "lots"},
                   {"schemaInfo", {{"schema", "[{\"id\":1,"}}},
                   {"uiInfo", {{"ui", 5}, {"uiComponentList", "none"}}},
                   {"shortcut", {{"switchDps", {{{"nested", 1}}}}}},
                   {"moduleMap", {{"wifi", "x"}, {"zigbee", {{"upgradeStatus", "2"}}}}},
                   {"communication", {{"communicationModes", {1, nullptr, {{"type", "1"}}}}}},
                   {"meta", {{"meshCategoryExt", 17}}},
                   {"deviceTopo", "flat"},
                   {"meshCategory", nullptr},
                   {"sSchema", "{broken"},
                   {"lat", Value::object()}};
  auto m = VanyxSmartDeviceModel::modelWithDictionary(partial);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->devId(), "");
  EXPECT_TRUE(m->schemaArray().empty());
  EXPECT_TRUE(m->upgrading());
  EXPECT_FALSE(m->moduleMap()->wifi());
  EXPECT_EQ(m->communication()->communicationModes().size(), 1u);
  EXPECT_FALSE(m->standSchemaModel());
  EXPECT_EQ(m->switchDp(), "{\"nested\":1}");
  EXPECT_EQ(m->meshCategoryExt(), (Bytes{0x17}));
}

// The plan as the cloud sends it: the connection status under "connectionStatus" (a stored record's older
// "connectStatus" still read), and the local link, which the record's own accessors read and write; the
// link's data model is not the device's.
TEST_F(DeviceModelTest, ThePlanCarriesTheLocalLinkAndTheConnectionStatus) {
  const Value cloud{{"devId", "f1"},
                    {"communication",
                     {{"communicationModes", {{{"type", 3}, {"pv", 2.2}}}},
                      {"connectionStatus", 1},
                      {"localCommunicationNode", "leader1"},
                      {"localNodeId", "uuid1"},
                      {"localDataModel", 2}}}};
  auto m = VanyxSmartDeviceModel::modelWithJSON(cloud);
  ASSERT_TRUE(m && m->communication());
  const auto plan = m->communication();
  EXPECT_EQ(plan->connectStatus(), 1);
  EXPECT_EQ(plan->localCommunicationNode(), "leader1");
  EXPECT_EQ(plan->localNodeId(), "uuid1");
  EXPECT_EQ(plan->localDataModel(), 2);
  EXPECT_TRUE(plan->isCarriedByLocalNode());
  EXPECT_EQ(plan->dataModel(), 0);
  EXPECT_FALSE(m->isSupportVanyxModelDevice());
  EXPECT_EQ(m->localCommunicationNode(), "leader1");
  EXPECT_EQ(m->localNodeId(), "uuid1");
  // Written back under the cloud's keys, and read again the same; the link is not repeated outside the plan.
  const Value written = m->modelToJSONObject();
  EXPECT_EQ(written["communication"].value("connectionStatus", Value()), 1);
  EXPECT_FALSE(written["communication"].contains("connectStatus"));
  EXPECT_FALSE(written.contains("localCommunicationNode"));
  auto again = VanyxSmartDeviceModel::modelWithJSON(written);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again->communication(), *plan);
  auto stored = VanyxSmartDeviceModel::modelWithJSON({{"devId", "f2"}, {"communication", {{"connectStatus", 3}}}});
  EXPECT_EQ(stored->communication()->connectStatus(), 3);

  // The accessors write a copy of the plan: a plan handed out before stays as it was.
  m->setLocalNodeId("uuid2");
  EXPECT_EQ(plan->localNodeId(), "uuid1");
  EXPECT_EQ(m->communication()->localNodeId(), "uuid2");
  EXPECT_EQ(m->communication()->communicationModes().size(), 1u);
  // A record without a plan gets one only for a value.
  VanyxSmartDeviceModel bare;
  bare.setLocalCommunicationNode("");
  EXPECT_FALSE(bare.communication());
  bare.setLocalCommunicationNode("node1");
  ASSERT_TRUE(bare.communication());
  EXPECT_EQ(bare.communication()->localCommunicationNode(), "node1");
  VanyxSmartDeviceModel copy(bare);
  EXPECT_EQ(copy.localCommunicationNode(), "node1");
}

TEST_F(DeviceModelTest, ConcurrentReadsDuringInPlaceUpdates) {
  auto cached = VanyxSmartDeviceModel::modelWithDictionary(sample());
  cache(cached);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      Value dps = cached->dps();
      std::string name = cached->name();
      (void)dps;
      (void)name;
    }
  });
  Value update = sample();
  for (int i = 0; i < 50; ++i) {
    update["name"] = "n" + std::to_string(i);
    update["dps"]["22"] = i;
    VanyxSmartDeviceModel::modelWithDictionary(update);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(cached->name(), "n49");
  EXPECT_EQ(cached->dps()["22"], 49);
}

}  // namespace
}  // namespace vanyx
