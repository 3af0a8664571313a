// The vendor mesh object's publish roads and the device object of type 6, against simulated nodes of each
// product family on the virtual radio: logged in, a mesh-online device takes the local link (its node's state
// changes, asserted on the node); light scenes go to the gateway as raw bytes; the rest goes to the gateway
// over MQTT (with no broker channel here, that road fails, which shows it was taken). The device object
// shows non-switch DPs in the cache at once, removes and resets by the kick-out, and the records' mesh-login
// answer follows the manager's login.
#include "mesh/vendor/vendor_mesh_manager_fixture.h"

#include "device/firmware_status_model.h"
#include "mesh/vendor/smart_ble_mesh_device.h"

namespace vanyx::vendor_mesh_test {
namespace {

// One publish's outcome: how many blocks ran and the error of a failure.
struct PublishOutcome {
  int successes = 0;
  int failures = 0;
  std::optional<VanyxError> error;
};

class VendorMeshPublishTest : public VendorMeshManagerTest {
 protected:
  void SetUp() override {
    VanyxSmartBLEMeshDevice::installDeviceModelHooks();
    cacheDevice("v-light", 1, "1001", "", Value{{"1", false}, {"3", 0}, {"101", 0}, {"102", 0}, {"103", 0}});
    cacheDevice("v-switch", 2, "0302", "", Value{{"42", false}, {"43", false}, {"44", false}});
    light = addMeshNode(0xA1000001, 1, 0x1001, true);
    electrician = addMeshNode(0xA1000002, 2, 0x0302, true);
  }
  void TearDown() override { VanyxSmartDeviceModel::hooks().isLoginMesh = nullptr; }
  void logIn() {
    startLoginScan();
    run(2.0);
    ASSERT_TRUE(onMain([] { return manager().isLogin(); }));
  }
  static std::shared_ptr<VanyxSmartBleMesh> currentMesh() { return vanyx::mesh(VanyxSmartUser::sharedInstance()); }
  static std::shared_ptr<VanyxSmartDevice> device(const std::string& devId) {
    return VanyxSmartBLEMeshDevice::deviceWithDeviceId(devId);
  }
  static Value cachedDps(const std::string& devId) {
    cacheSettled();
    auto model = cache().getDeviceInfoWithDevId(devId);
    return model ? model->dps() : Value();
  }
  // Runs `call` with recording blocks, then lets the world run so that late blocks would show.
  PublishOutcome outcomeOf(const std::function<void(VanyxSuccessHandler, VanyxFailureError)>& call,
                           double seconds = 1.0) {
    auto outcome = std::make_shared<PublishOutcome>();
    call([outcome] { ++outcome->successes; },
         [outcome](const VanyxError& e) {
           ++outcome->failures;
           outcome->error = e;
         });
    run(seconds);
    return *outcome;
  }

  std::shared_ptr<SimulatedVendorMeshNode> light, electrician;
};

TEST_F(VendorMeshPublishTest, ADeviceObjectTakesTheLocalLinkAndShowsItsDpsAtOnce) {
  logIn();
  auto lamp = device("v-light");
  ASSERT_TRUE(lamp);
  // The colour is shown in the cache before the node reports it.
  auto outcome = std::make_shared<PublishOutcome>();
  lamp->publishDps(Value{{"101", 255}, {"102", 0}, {"103", 16}}, 0, [outcome] { ++outcome->successes; },
                   [outcome](const VanyxError&) { ++outcome->failures; });
  EXPECT_EQ(cachedDps("v-light").value("101", Value()), 255);
  EXPECT_EQ(outcome->successes, 1);
  run(1.0);
  EXPECT_EQ(outcome->failures, 0);
  EXPECT_EQ(light->familyState().r, 255);
  EXPECT_EQ(light->familyState().b, 16);

  // A switch of a real device shows only when the node reports it.
  auto sw = device("v-switch");
  auto switched = std::make_shared<PublishOutcome>();
  sw->publishDps(Value{{"42", true}}, 0, [switched] { ++switched->successes; },
                 [switched](const VanyxError&) { ++switched->failures; });
  // The cache keeps the old value until the node reports. The air may carry the command and the node's report
  // before this line runs on a loaded machine: a changed value is then the node's own, never the command's.
  const Value beforeReport = cachedDps("v-switch").value("42", Value());
  EXPECT_TRUE(beforeReport == Value(false) || electrician->familyState().sub[0]) << beforeReport.dump();
  run(1.0);
  EXPECT_EQ(switched->successes, 1);
  EXPECT_EQ(switched->failures, 0);
  EXPECT_TRUE(electrician->familyState().sub[0]);
  const Value reported = cachedDps("v-switch").value("42", Value());
  EXPECT_TRUE(reported == Value(true) || reported == Value(1)) << reported.dump();

  // Nil DPs fail with 1501 and send nothing.
  const size_t obeyed = light->obeyed().size();
  const auto nil = outcomeOf([&](auto s, auto f) { lamp->publishDps(Value(), 0, s, f); });
  EXPECT_EQ(nil.failures, 1);
  EXPECT_EQ(nil.successes, 0);
  EXPECT_EQ(nil.error->code, 1501);
  EXPECT_EQ(light->obeyed().size(), obeyed);
}

TEST_F(VendorMeshPublishTest, TheVendorInfoCodeOfTheDpsFamilyIsThePcc) {
  cacheDevice("v-combo", 5, "1001", "");
  auto model = cache().getDeviceInfoWithDevId("v-combo");
  model->setVendorInfo("1001,0302");
  auto combo = addMeshNode(0xA1000005, 5, 0x0302, true);
  logIn();
  const auto outcome = outcomeOf([](auto s, auto f) { currentMesh()->publishNodeId("1280", "1001", Value{{"43", true}}, s, f); });
  EXPECT_EQ(outcome.successes, 1);
  ASSERT_FALSE(combo->obeyed().empty());
  const Bytes frame = combo->obeyed().back();
  EXPECT_EQ(frame[0], 0x05);  // destination 05 00
  EXPECT_EQ(frame[1], 0x00);
  EXPECT_EQ(frame[3], 0x03);  // pcc 0302
  EXPECT_EQ(frame[4], 0x02);
  EXPECT_TRUE(combo->familyState().sub[1]);
}

TEST_F(VendorMeshPublishTest, RoadsByLoginOnlineStateAndDps) {
  cacheDevice("v-offline", 3, "1001", "", Value::object(), false);
  auto offline = addMeshNode(0xA1000003, 3, 0x1001, true);
  struct Row {
    const char* name;
    bool loggedIn;
    std::string node;
    Value dps;
    bool local;    // the node obeys
    bool failure;  // the MQTT road, which has no channel here
  };
  const std::vector<Row> rows = {
      {"online node, logged in", true, "256", Value{{"1", true}}, true, false},
      {"offline node, logged in: the gateway", true, "768", Value{{"1", true}}, false, true},
      {"no codec takes the DPs: the gateway", true, "256", Value{{"999", 1}}, false, true},
      {"a scene, not logged in: raw bytes to the gateway", false, "256", Value{{"112", "010203"}}, false, false},
      {"not logged in: the gateway", false, "256", Value{{"1", true}}, false, true},
  };
  logIn();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (onMain([] { return manager().isLogin(); }) != row.loggedIn) {
      if (row.loggedIn)
        logIn();
      else {
        mainQueue()->sync([] { manager().resetForTesting(); });
        run(0.5);
      }
    }
    const size_t before = light->obeyed().size() + offline->obeyed().size();
    const auto outcome =
        outcomeOf([&](auto s, auto f) { currentMesh()->publishNodeId(row.node, "1001", row.dps, s, f); });
    EXPECT_EQ(outcome.successes + outcome.failures, 1);
    EXPECT_EQ(outcome.failures == 1, row.failure);
    EXPECT_EQ(light->obeyed().size() + offline->obeyed().size() > before, row.local);
  }
}

TEST_F(VendorMeshPublishTest, GroupAndAllNodesOnTheLocalLink) {
  logIn();
  addDeviceAddress(manager(), 0x0200, "0302", 0x8001);
  run(1.0);
  ASSERT_EQ(electrician->groups(), (std::set<uint16_t>{0x8001}));
  auto outcome = outcomeOf(
      [](auto s, auto f) { currentMesh()->multiPublishWithLocalId("32769", "0302", Value{{"43", true}}, s, f); });
  EXPECT_EQ(outcome.successes, 1);
  EXPECT_TRUE(electrician->familyState().sub[1]);

  outcome = outcomeOf([](auto s, auto f) { currentMesh()->broadcastDps(Value{{"1", true}}, "1001", s, f); });
  EXPECT_EQ(outcome.successes, 1);
  EXPECT_TRUE(light->familyState().on);
  ASSERT_FALSE(light->obeyed().empty());
  EXPECT_EQ(light->obeyed().back()[0], 0xFF);
  EXPECT_EQ(light->obeyed().back()[1], 0xFF);
}

TEST_F(VendorMeshPublishTest, RemoveAndResetKickTheNodeOutOnceLoggedInOnly) {
  auto sw = device("v-switch");
  auto lamp = device("v-light");
  auto refused = outcomeOf([&](auto s, auto f) { sw->remove(s, f); });
  EXPECT_EQ(refused.successes, 0);
  EXPECT_EQ(refused.failures, 1);
  EXPECT_EQ(refused.error->code, 5089);
  EXPECT_TRUE(electrician->obeyed().empty());

  logIn();
  for (auto& [object, node] : {std::pair{sw, electrician}, std::pair{lamp, light}}) {
    const bool reset = object == lamp;
    const auto outcome = outcomeOf([&, o = object](auto s, auto f) {
      if (reset)
        o->resetFactory(s, f);
      else
        o->remove(s, f);
    });
    EXPECT_EQ(outcome.successes, 1);
    EXPECT_EQ(outcome.failures, 0);
    EXPECT_EQ(node->config().meshName, "idle_in_fog");
    EXPECT_EQ(node->config().nodeId, 0);
  }
}

TEST_F(VendorMeshPublishTest, MeshLoginFollowsTheManagerAndUpdatesNeedBluetooth) {
  auto model = cache().getDeviceInfoWithDevId("v-light");
  auto other = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", "x13"}, {"meshId", kMeshId}});
  other->setDeviceType(13);
  EXPECT_FALSE(model->isLoginMesh());
  EXPECT_FALSE(model->isMeshBleOnline());
  logIn();
  EXPECT_TRUE(model->isLoginMesh());
  EXPECT_TRUE(model->isMeshBleOnline());
  EXPECT_FALSE(other->isLoginMesh());

  air->setPhoneState(BleManagerState::poweredOff);
  run(0.5);
  const auto outcome = outcomeOf([](auto s, auto f) { device("v-light")->prepareForOTAWithSuccess(s, f); });
  EXPECT_EQ(outcome.successes, 0);
  ASSERT_EQ(outcome.failures, 1);
  EXPECT_EQ(outcome.error->code, 5014);
}

TEST(VendorMeshDpRewrites, GatewayFormOfTheDps) {
  struct Row {
    Value dps;
    Value excluded;  // exclusionDps
    Value gateway;   // createNewDpsWithDps of the excluded DPs
    bool raw;
  };
  const std::vector<Row> rows = {
      {{{"1", true}}, {{"1", true}}, {{"1", true}}, false},
      {{{"109", "white"}, {"101", 10}}, {{"101", 10}}, {{"101", 10}, {"108", 224}}, false},
      {{{"109", "white"}}, {{"109", "white"}}, {{"109", "white"}, {"104", 0}, {"105", 100}, {"108", 24}}, false},
      {{{"109", "colour"}, {"110", 1}}, {{"109", "colour"}, {"110", 1}}, {{"109", "colour"}, {"108", 224}}, false},
      {{{"3", 20}, {"104", 5}}, {{"3", 20}, {"104", 5}}, {{"3", 20}, {"104", 5}, {"108", 4}}, false},
      {{{"105", 5}}, {{"105", 5}}, {{"105", 5}, {"108", 24}}, false},
      {{{"112", "01"}}, {{"112", "01"}}, {{"112", "01"}}, true},
      {{{"118", "01"}, {"1", true}}, {{"118", "01"}, {"1", true}}, {{"118", "01"}, {"1", true}}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.dps.dump());
    const Value excluded = VanyxSmartBleMesh::exclusionDps(row.dps);
    EXPECT_EQ(excluded, row.excluded);
    EXPECT_EQ(VanyxSmartBleMesh::createNewDpsWithDps(excluded), row.gateway);
    EXPECT_EQ(VanyxSmartBleMesh::supportPublishRaw(excluded), row.raw);
  }
}

}  // namespace
}  // namespace vanyx::vendor_mesh_test
