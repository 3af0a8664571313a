#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "cache_test_support.h"
#include "device_model/cache/beacon_online_status.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/device_dps_cache_helper.h"
#include "device_model/cache/device_online_cache_helper.h"
#include "device_model/cache/device_online_rules.h"
#include "device_model/cache/mesh_online_status.h"

namespace vanyx {
namespace {

using testing_support::AnnouncementRecorder;
using testing_support::cacheDevice;

constexpr double kT = 1700000000000;  // ms

class OnlineTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedHooks = VanyxSmartDeviceModel::hooks();
    savedFunnelHooks = VanyxDeviceCacheService::hooks();
    VanyxDeviceCacheService::hooks() = {};  // no schema filter: these devices have no schema
    core.reset();
    registerDeviceOnlineRules();
    VanyxMeshOnlineStatus::sharedInstance().clear();
    VanyxBLEOnlineStatus::sharedInstance().setBleList(Value());
  }
  void TearDown() override {
    VanyxSmartDeviceModel::hooks() = savedHooks;
    VanyxDeviceCacheService::hooks() = savedFunnelHooks;
    VanyxDeviceOnlineRules::hooks() = {};
    core.reset();
    testbed::drainMainQueue();
  }

  VanyxSmartDeviceModelHooks savedHooks;
  VanyxDeviceCacheHooks savedFunnelHooks;
  VanyxCoreCacheService& core = VanyxCoreCacheService::sharedInstance();
  VanyxDeviceDpsCacheHelper dpsMemory{std::nullopt};
  VanyxDeviceOnlineCacheHelper correction{true, false};
  VanyxDeviceCacheService funnel{core, dpsMemory, &correction};
  AnnouncementRecorder announcements;
};

TEST_F(OnlineTablesTest, CloudOnlineCorrectionMatrix) {
  struct Case {
    const char* what;
    std::optional<VanyxDeviceOnlineCacheEntry> stored;
    VanyxDeviceOnlineCacheEntry message;
    bool kept;  // the message is refused and the stored state answered
  };
  const Case cases[] = {
      {"nothing stored", std::nullopt, {false, kT, 1}, false},
      {"older message, other flag", VanyxDeviceOnlineCacheEntry{true, kT, 1}, {false, kT - 1000, 1}, true},
      {"older message, same flag", VanyxDeviceOnlineCacheEntry{true, kT, 1}, {true, kT - 1000, 1}, false},
      {"newer message, other flag", VanyxDeviceOnlineCacheEntry{true, kT, 1}, {false, kT + 1, 1}, false},
      {"equal time, other flag, stored from the cloud", VanyxDeviceOnlineCacheEntry{true, kT, 1}, {false, kT, 1}, true},
      {"equal time, other flag, stored by correction", VanyxDeviceOnlineCacheEntry{true, kT, 2}, {false, kT, 1}, false},
      {"equal time, same flag and source", VanyxDeviceOnlineCacheEntry{true, kT, 1}, {true, kT, 1}, false},
  };
  for (const auto& c : cases) {
    correction.clearAll();
    if (c.stored) correction.checkUpdateDevId("gw", c.stored->online, c.stored->changedTime, c.stored->source);
    auto answer = correction.checkUpdateDevId("gw", c.message.online, c.message.changedTime, c.message.source);
    EXPECT_EQ(answer.has_value(), c.kept) << c.what;
    if (c.kept) {
      EXPECT_EQ(*answer, *c.stored) << c.what;
      EXPECT_EQ(correction.getCacheOnline("gw"), c.stored) << c.what << ": a refused message changes nothing";
    } else {
      EXPECT_EQ(correction.getCacheOnline("gw"), c.message) << c.what;
    }
  }
  // No real time, no id, or correction switched off: never judged, nothing stored.
  correction.clearAll();
  EXPECT_FALSE(correction.checkUpdateDevId("gw", true, 0, 1));
  EXPECT_FALSE(correction.checkUpdateDevId("gw", true, 978307199, 1));
  EXPECT_FALSE(correction.checkUpdateDevId("", true, kT, 1));
  EXPECT_FALSE(correction.getCacheOnline("gw"));
  VanyxDeviceOnlineCacheHelper off(false, false);
  off.checkUpdateDevId("gw", true, kT, 1);
  EXPECT_FALSE(off.checkUpdateDevId("gw", false, kT - 1, 1));
  EXPECT_FALSE(off.getCacheOnline("gw"));
}

TEST_F(OnlineTablesTest, GatewayMessagesSkipOlderStatesAndAnnounceEverySubDevice) {
  auto gw = cacheDevice({.devId = "gw", .deviceType = 4});
  auto a = cacheDevice({.devId = "a", .deviceType = 5, .online = true, .parentId = "gw", .nodeId = "0a"});
  auto b = cacheDevice({.devId = "b", .deviceType = 5, .online = true, .parentId = "gw", .nodeId = "0b"});
  cacheDevice({.devId = "other", .deviceType = 5, .online = true, .parentId = "gw2", .nodeId = "0a"});
  announcements.take();

  funnel.updateGatewayOnline("gw", true, Value(), kT);
  EXPECT_TRUE(gw->storedIsOnline());
  EXPECT_EQ(gw->cloudConnectLastUpdateTime(), kT);
  auto events = announcements.take();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0], "gateway gw");
  EXPECT_EQ(events[1], "online gw");
  for (size_t i = 2; i < 6; i += 2) {  // sub-devices in no fixed order, each gateway info first
    EXPECT_EQ(events[i].substr(0, 8), "gateway ");
    EXPECT_EQ(events[i + 1], "online " + events[i].substr(8));
  }

  // An offline message stamped earlier than the known online state is skipped.
  funnel.updateGatewayOnline("gw", false, Value::array({"0a"}), kT - 5000);
  EXPECT_TRUE(gw->storedIsOnline());
  EXPECT_TRUE(announcements.take().empty());

  // A later one applies: only the listed node follows the gateway, every sub-device is announced.
  funnel.updateGatewayOnline("gw", false, Value::array({"0a"}), kT + 5000);
  EXPECT_FALSE(gw->storedIsOnline());
  EXPECT_FALSE(a->storedIsOnline());
  EXPECT_TRUE(b->storedIsOnline());
  EXPECT_EQ(announcements.take().size(), 6u);

  // Time 0 is applied without correction; an uncached gateway does nothing.
  funnel.updateGatewayOnline("gw", true);
  EXPECT_TRUE(gw->storedIsOnline());
  announcements.take();
  funnel.updateGatewayOnline("nobody", true);
  EXPECT_TRUE(announcements.take().empty());
}

TEST_F(OnlineTablesTest, SubDeviceListsMatchNodesAndAnnounceAsTheyShould) {
  auto mesh = cacheDevice({.devId = "m1", .deviceType = 6, .nodeId = "10"});  // hex "0a"
  auto fixedMesh = cacheDevice({.devId = "m2", .deviceType = 6, .online = true, .nodeId = "11"});
  fixedMesh->setPcc("0108");
  auto zigbee = cacheDevice({.devId = "z", .deviceType = 5, .online = true, .nodeId = "n7"});
  auto roam = cacheDevice({.devId = "r", .deviceType = 5, .nodeId = "x"});
  roam->setUuid("uuid-r");
  cacheDevice({.devId = "gw", .deviceType = 4, .online = true});
  announcements.take();

  funnel.updateSubDeviceOnlineInfo(
      Value{{"devId", "gw"}, {"online", {"0a", "n7", "roam_uuid-r"}}, {"offline", {"0b"}}}, 1);
  EXPECT_TRUE(mesh->storedIsOnline());
  EXPECT_TRUE(roam->storedIsOnline());
  EXPECT_TRUE(fixedMesh->storedIsOnline()) << "a pcc with 08 is never changed by the lists";
  // Only devices that were offline are announced for the online list (z was online already).
  auto events = announcements.take();
  EXPECT_EQ(std::count(events.begin(), events.end(), "online z"), 0);
  EXPECT_EQ(std::count(events.begin(), events.end(), "online m1"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "online r"), 1);
  EXPECT_EQ(VanyxMeshOnlineStatus::sharedInstance().meshList()["0a"][0],
            (Value{{"gatewayDevId", "gw"}, {"isOnline", true}, {"nodeId", "0a"}}));

  // The offline list announces every match, also one that is offline already.
  zigbee->setIsOnline(false);
  funnel.updateSubDeviceOnlineInfo(Value{{"devId", "gw"}, {"online", "not a list"}, {"offline", {"n7", "0b"}}}, 1);
  EXPECT_EQ(announcements.take(), (std::vector<std::string>{"gateway z", "online z"}));
  EXPECT_TRUE(fixedMesh->storedIsOnline()) << "0b names m2 (decimal 11) but its pcc protects it";
}

TEST_F(OnlineTablesTest, MeshTableAnswersThroughItsOnlineGateways) {
  auto& table = VanyxMeshOnlineStatus::sharedInstance();
  auto gw = cacheDevice({.devId = "gw", .deviceType = 4, .online = true});
  cacheDevice({.devId = "gw2", .deviceType = 4, .online = false});
  // The record holds node 10 in decimal; the gateways name it "0a".
  auto node = cacheDevice({.devId = "m1", .deviceType = 6, .nodeId = "10", .homeId = 7});
  announcements.take();

  table.updateMeshOnlineStatus(Value{{"gw2", {{{"nodeId", "0a"}, {"isOnline", true}, {"extra", 1}}}}}, 7);
  EXPECT_EQ(announcements.take(), (std::vector<std::string>{"online m1", "gateway m1"}));
  EXPECT_EQ(table.meshList()["0a"][0]["extra"], 1) << "other keys of the node record are kept";
  EXPECT_FALSE(table.isOnline("10")) << "its only gateway is offline";

  table.updateMeshOnlineStatusWithNodeIdArr(Value::array({"0a"}), "gw", true);
  EXPECT_FALSE(table.isOnline("10")) << "a node known through another gateway only stays unchanged";
  table.updateMeshOnlineStatusWithNodeIdArr(Value::array({"0c", "c8"}), "gw", true);
  EXPECT_TRUE(table.isOnline("12"));
  EXPECT_TRUE(table.isOnline("200"));
  // A question in the gateways' radix, or of no node, names nothing.
  for (const char* other : {"0c", "c8", "99", "0", "256", ""}) EXPECT_FALSE(table.isOnline(other)) << other;
  gw->setIsOnline(false);
  EXPECT_FALSE(table.isOnline("12"));
  EXPECT_FALSE(node->isOnline());
}

TEST_F(OnlineTablesTest, BleTableFlagsAndAnnouncements) {
  auto& ble = VanyxBLEOnlineStatus::sharedInstance();
  auto virt = cacheDevice({.devId = "v", .deviceType = 1});
  virt->setGwType("v");
  cacheDevice({.devId = "b", .deviceType = 1});

  EXPECT_TRUE(ble.isOnline("v")) << "a virtual device without entry";
  EXPECT_FALSE(ble.isOnline("b"));
  EXPECT_FALSE(ble.isOnline("uncached"));

  ble.updateBleSlaveOnlineStatusWithDevId("b", true);
  EXPECT_TRUE(ble.isOnline("b")) << "only the slave flag is set";
  EXPECT_EQ(ble.bleList()["b"], (Value{{"isSlaveOnline", true}}));
  ble.updateBleSlaveOnlineStatusWithDevId("b", true);
  ble.updateBLEBeaconOnlineStatusWithDevId("x", false);  // no entry, no change
  EXPECT_EQ(announcements.take(), (std::vector<std::string>{"online b", "gateway b"}));
  EXPECT_FALSE(ble.bleList().contains("x"));

  ble.updateBLEOnlineStatusWithDevId("c", false);
  EXPECT_EQ(ble.bleList()["c"],
            (Value{{"devId", "c"}, {"isOnline", false}, {"isBeaconOnline", false}, {"isSlaveOnline", false}}));
  ble.updateBLEOnlineStatusWithDevId("c", false);
  EXPECT_EQ(announcements.take(), (std::vector<std::string>{"online c", "gateway c"}));
  ble.setBleList(Value());
  EXPECT_FALSE(ble.isOnline("b"));
}

TEST_F(OnlineTablesTest, BeaconQuestionsNeverAddEntries) {
  auto& beacon = VanyxBeaconOnlineStatus::sharedInstance();
  auto d = cacheDevice({.devId = "bc-new", .deviceType = 13});
  d->setCapability(uint64_t{1} << 21);
  cacheDevice({.devId = "bc-nobit", .deviceType = 13});

  EXPECT_FALSE(beacon.isOnline("bc-new"));
  EXPECT_FALSE(beacon.isOnline("bc-new")) << "a read never writes, so the second read does not flip to online";
  EXPECT_FALSE(beacon.beaconList().contains("bc-new"));

  beacon.updateBeaconOnlineStatusWithDevId("bc-new", true);
  beacon.updateBeaconOnlineStatusWithDevId("bc-new", true);
  EXPECT_TRUE(beacon.isOnline("bc-new"));
  beacon.updateBeaconOnlineStatusWithDevId("bc-nobit", true);
  EXPECT_FALSE(beacon.isOnline("bc-nobit")) << "without capability bit 21";
  EXPECT_EQ(announcements.take(),
            (std::vector<std::string>{"online bc-new", "gateway bc-new", "online bc-nobit", "gateway bc-nobit"}));
  beacon.updateAllBeaconOnlineStatus(false);
  EXPECT_FALSE(beacon.isOnline("bc-new"));
  EXPECT_EQ(announcements.take().size(), 4u);
  d->setGwType("v");
  EXPECT_TRUE(beacon.isOnline("bc-new"));
}

}  // namespace
}  // namespace vanyx

namespace vanyx {
namespace {

// Channels write from their own threads while the app reads: every answer is a whole value (run under
// ThreadSanitizer with -DVANYX_TSAN=ON).
TEST_F(OnlineTablesTest, ConcurrentWritersAndReaders) {
  auto gw = cacheDevice({.devId = "gw", .deviceType = 4, .online = true});
  std::vector<VanyxDeviceModelPtr> subs;
  for (int i = 0; i < 8; ++i) {
    subs.push_back(cacheDevice({.devId = "s" + std::to_string(i), .deviceType = 1, .parentId = "gw",
                                .nodeId = std::to_string(i)}));
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int n = 0; n < 300; ++n) {
      VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId("s" + std::to_string(n % 8), n % 2 == 0);
    }
  });
  threads.emplace_back([&] {
    for (int n = 0; n < 300; ++n) {
      funnel.updateGatewayOnline("gw", n % 2 == 0, Value::array({"1", "2"}), kT + n);
      funnel.updateDpsFromLAN("s3", Value{{"1", n}}, Value{{"1", kT + n}});
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      for (const auto& s : subs) {
        (void)s->isOnline();
        (void)s->onlineType();
        (void)s->dps();
      }
    }
  });
  threads[0].join();
  threads[1].join();
  stop = true;
  threads[2].join();
  EXPECT_FALSE(gw->storedIsOnline()) << "the last message (offline) is the newest";
  EXPECT_FALSE(subs[1]->storedIsOnline());
  EXPECT_EQ(subs[3]->dps(), (Value{{"1", 299}}));
  announcements.take();
}

}  // namespace
}  // namespace vanyx
