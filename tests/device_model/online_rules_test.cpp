#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "cache_test_support.h"
#include "device_model/cache/beacon_online_status.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/device_online_cache_helper.h"
#include "device_model/cache/device_online_rules.h"
#include "device_model/cache/mesh_online_status.h"
#include "device_model/records/communication.h"

namespace vanyx {
namespace {

using testing_support::AnnouncementRecorder;
using testing_support::cacheDevice;
using testing_support::DeviceSpec;

class OnlineRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedHooks = VanyxSmartDeviceModel::hooks();
    VanyxCoreCacheService::sharedInstance().reset();
    VanyxBLEOnlineStatus::sharedInstance().setBleList(Value());
    VanyxMeshOnlineStatus::sharedInstance().clear();
    registerDeviceOnlineRules();
    auto& h = VanyxDeviceOnlineRules::hooks();
    h.hasNetwork = [this] { return network; };
    h.hasQelCloudOnline = [this](const std::string& id) { return relay.count(id) > 0; };
    h.hasTcpClient = [this](const std::string& id) { return tcp.count(id) > 0; };
    h.matterIsOnline = [this](const std::string& id) { return matter.count(id) > 0; };
    h.matterIsLocalOnline = [](const std::string&) { return false; };
  }
  void TearDown() override {
    VanyxSmartDeviceModel::hooks() = savedHooks;
    VanyxDeviceOnlineRules::hooks() = {};
    VanyxCoreCacheService::sharedInstance().reset();
    VanyxBLEOnlineStatus::sharedInstance().setBleList(Value());
    testbed::drainMainQueue();  // announcements of this test reach no later test
  }

  VanyxSmartDeviceModelHooks savedHooks;
  bool network = true;
  std::set<std::string> relay, tcp, matter;
};

TEST_F(OnlineRulesTest, IsOnlineRuleTable) {
  cacheDevice({.devId = "gwOn", .deviceType = 4, .online = true});
  cacheDevice({.devId = "gwOff", .deviceType = 4, .online = false});
  tcp.insert("gwLocal");
  cacheDevice({.devId = "gwLocal", .deviceType = 4, .online = true});
  relay.insert("relayed");
  VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId("bleLinked", true);

  struct Case {
    const char* what;
    DeviceSpec spec;
    std::function<void(VanyxSmartDeviceModel&)> tweak;
    bool online;
  };
  const Case cases[] = {
      {"attribute bit 12 with capability exactly 1 ignores every flag", {.devId = "a1", .deviceType = 0},
       [](auto& m) { m.setAttribute(1u << 12); m.setCapability(1); }, true},
      {"attribute bit 12 on a BLE device without Wi-Fi bits", {.devId = "a2", .deviceType = 1},
       [](auto& m) { m.setAttribute(1u << 12); m.setCapability(1u << 10); }, true},
      {"attribute bit 12 on another Wi-Fi device falls through", {.devId = "a3", .deviceType = 0},
       [](auto& m) { m.setAttribute(1u << 12); m.setCapability(3); }, false},
      {"BLE device reached over BLE", {.devId = "bleLinked", .deviceType = 1}, {}, true},
      {"BLE device with an extension module answers the cloud", {.devId = "b2", .deviceType = 1, .online = true},
       [](auto& m) { m.setMeta(Value{{"ext_module_in", 1}}); }, true},
      {"BLE device without own link answers the relay", {.devId = "relayed", .deviceType = 1}, {}, true},
      {"BLE device with base attribute 5 falls through to Wi-Fi", {.devId = "b4", .deviceType = 1},
       [](auto& m) { m.setBaseAttribute(1u << 5); }, false},
      {"sub-device of an offline parent", {.devId = "s1", .deviceType = 10, .online = true, .parentId = "gwOff"},
       {}, false},
      {"type 14 ignores an offline parent", {.devId = "s2", .deviceType = 14, .online = true, .parentId = "gwOff"},
       {}, true},
      {"sub-device of an uncached parent", {.devId = "s3", .deviceType = 10, .online = true, .parentId = "gone"},
       {}, true},
      {"Zigbee sub-device of a local parent with cloud path",
       {.devId = "z1", .deviceType = 5, .online = true, .parentId = "gwLocal"}, {}, true},
      {"vendor mesh device with mesh BLE flag, the phone logged in to its mesh", {.devId = "m1", .deviceType = 6},
       [](auto& m) {
         // The mesh module answers the login when the SDK has started it.
         VanyxSmartDeviceModel::hooks().isLoginMesh = [](const VanyxSmartDeviceModel&) { return true; };
         m.setIsMeshBleOnline(true);
       },
       true},
      {"vendor mesh device seen by no table", {.devId = "m2", .deviceType = 6, .nodeId = "5"}, {}, false},
      {"SIG mesh node on mesh BLE under an offline parent, the phone logged in to its mesh",
       {.devId = "n1", .deviceType = 12, .online = true, .parentId = "gwOff"},
       [](auto& m) {
         VanyxSmartDeviceModel::hooks().isLoginMesh = [](const VanyxSmartDeviceModel&) { return true; };
         m.setIsMeshBleOnline(true);
       },
       true},
      {"Wi-Fi device over the LAN only", {.devId = "w1", .deviceType = 0}, [this](auto&) { tcp.insert("w1"); },
       true},
      {"Matter-origin device answers the Matter service", {.devId = "mt", .deviceType = 0},
       [this](auto& m) { m.setAccessType(1); matter.insert("mt"); }, true},
  };
  const auto savedHooks = VanyxSmartDeviceModel::hooks();
  for (const auto& c : cases) {
    auto model = cacheDevice(c.spec);
    if (c.tweak) c.tweak(*model);
    EXPECT_EQ(model->isOnline(), c.online) << c.what;
    VanyxSmartDeviceModel::hooks().isLoginMesh = savedHooks.isLoginMesh;
  }
}

TEST_F(OnlineRulesTest, CloudAndLocalAnswers) {
  auto gw = cacheDevice({.devId = "gw", .deviceType = 4, .online = true});
  auto sub = cacheDevice({.devId = "sub", .deviceType = 5, .online = true, .localOnline = true, .parentId = "gw"});
  EXPECT_FALSE(sub->isLocalOnline()) << "its parent is not local-online";
  tcp.insert("gw");
  EXPECT_TRUE(sub->isLocalOnline());
  auto orphan = cacheDevice({.devId = "orphan", .deviceType = 5, .localOnline = true, .parentId = "gone"});
  EXPECT_TRUE(orphan->isLocalOnline()) << "an uncached parent does not veto";
  auto ir = cacheDevice({.devId = "ir", .deviceType = 8, .parentId = "gw"});
  EXPECT_TRUE(ir->isLocalOnline()) << "infrared sub-devices follow the parent's LAN connection";

  auto viaNode = cacheDevice({.devId = "n", .deviceType = 0, .online = true});
  auto plan = std::make_shared<VanyxSmartCommunication>();
  plan->setCommunicationNode("elsewhere");
  viaNode->setCommunication(plan);
  EXPECT_FALSE(viaNode->isCloudOnline()) << "its node is not cached";
  auto self = std::make_shared<VanyxSmartCommunication>();
  self->setCommunicationNode("n");
  viaNode->setCommunication(self);
  EXPECT_TRUE(viaNode->isCloudOnline());
  gw->setIsOnline(false);
  EXPECT_FALSE(sub->isCloudOnline());

  // onlineType: cloud and LAN give 3; only the beacon table gives 16.
  auto both = cacheDevice({.devId = "both", .deviceType = 0, .online = true});
  tcp.insert("both");
  EXPECT_EQ(both->onlineType(), 3u);
  auto beacon = cacheDevice({.devId = "bc", .deviceType = 13});
  beacon->setCapability(uint64_t{1} << 21);
  VanyxBeaconOnlineStatus::sharedInstance().updateBeaconOnlineStatusWithDevId("bc", true);
  EXPECT_EQ(beacon->onlineType(), 16u);
  VanyxBeaconOnlineStatus::sharedInstance().updateBeaconOnlineStatusWithDevId("bc", false);
}

TEST_F(OnlineRulesTest, ParentLoopsAnswerInsteadOfRecursingForever) {
  cacheDevice({.devId = "p", .deviceType = 5, .online = true, .parentId = "q"});
  auto q = cacheDevice({.devId = "q", .deviceType = 5, .online = true, .parentId = "p"});
  EXPECT_NO_FATAL_FAILURE((void)q->isOnline());
  EXPECT_NO_FATAL_FAILURE((void)q->isLocalOnline());
}

TEST_F(OnlineRulesTest, CorrectionOfTheStoredCloudFlag) {
  AnnouncementRecorder announcements;
  auto model = cacheDevice({.devId = "c", .deviceType = 0, .online = true});
  model->setActiveTime(1700000000);
  // A first correction seeds the memory with activeTime in ms and changes nothing.
  VanyxDeviceOnlineRules::tryCorrectCloudOnline(*model);
  EXPECT_EQ(model->cloudConnectLastUpdateTime(), 1700000000000.0);
  EXPECT_TRUE(announcements.take().empty());
}

}  // namespace
}  // namespace vanyx
