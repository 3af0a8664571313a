// Connection and remote-control accessories through the recording fake kit and the test cloud, and the
// Matter state store's notifications.
#include "device/device_test_support.h"
#include "device/fake_kit.h"
#include "device/matter_handle_service.h"
#include "device/smart_device.h"
#include "device_model/cache/device_utils.h"

namespace vanyx {
namespace {

using testbed::CloudCall;
using testbed::CloudReply;

// Registers the recording fake kit for device types 1, 6, 12 and 13 and builds devices and
// remote-control parameters for the tests. The class registrations outlive a single test, so they
// are reset on both sides of it.
class AccessoryTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    VanyxResetDeviceClassesForTesting();
    kit = registerFakeKit({1, 6, 12, 13});
  }
  void TearDown() override {
    VanyxResetDeviceClassesForTesting();
    DeviceTest::TearDown();
  }
  // Keys of extra replace whole top-level entries of the default JSON. The type is set on the
  // cached record afterwards, so it overrides whatever type the JSON led to. The virtual flag
  // follows the mere presence of its key, and a false value would set it too.
  std::shared_ptr<VanyxSmartDevice> device(const std::string& devId, uint64_t type, Value extra = Value::object()) {
    Value json = wifiDeviceJson(devId);
    for (auto& [k, v] : extra.items()) json[k] = v;
    auto model = cacheDevice(json);
    model->setDeviceType(type);
    if (extra.contains("isVirtualDevice")) model->setIsVirtualDevice(true);
    return VanyxSmartDevice::deviceWithDeviceId(devId);
  }
  static std::shared_ptr<VanyxSmartRemoteControlAuthParams> params(int64_t handleType,
                                                                   std::vector<std::string> macs) {
    auto p = std::make_shared<VanyxSmartRemoteControlAuthParams>();
    p->remoteControlHandleType = handleType;
    p->deviceId = "h1";
    // Groups count from 1 in list order: two remotes with mac A get groups 1 and 2, which keeps
    // them distinct in the relation sent to the cloud.
    int64_t group = 1;
    for (auto& mac : macs) {
      auto rc = std::make_shared<VanyxSmartRemoteControlModel>();
      rc->mac = mac;
      rc->groupId = group++;
      rc->type = 7;
      rc->devId = "rc-" + mac;
      p->remoteControlList.push_back(rc);
    }
    return p;
  }
  std::shared_ptr<FakeKitLog> kit;
};

TEST_F(AccessoryTest, ConnectGoesThroughTheKitAndIsRefusedWhereThereIsNoKitRoad) {
  VanyxDeviceConnectParams timeouts;
  // Zero and negative timeouts read back as 1500, the positive one unchanged. The loop ends on
  // 2000, and that is the timeout the connects below carry.
  for (auto [ms, reads] : {std::pair<int64_t, int64_t>{0, 1500}, {-5, 1500}, {2000, 2000}}) {
    timeouts.setConnectTimeoutMills(ms);
    EXPECT_EQ(timeouts.connectTimeoutMills(), reads);
  }
  struct Case {
    const char* what;
    uint64_t type;
    Value extra;
    int64_t code;  // 0: success through the kit
  };
  // The type alone does not settle the road: type 12 connects or gets 3000 depending on the
  // virtual flag, and accessType 1 gets 3010 even though its type 1 has a kit.
  const std::vector<Case> cases = {
      {"BLE", 1, Value::object(), 0},
      {"real SIG mesh", 12, Value::object(), 0},
      {"virtual SIG mesh", 12, {{"isVirtualDevice", true}}, 3000},
      {"type 14 without capability bit 10", 14, Value::object(), 3000},
      {"vendor mesh", 6, Value::object(), 3000},
      {"Matter", 1, {{"accessType", 1}}, 3010},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VanyxCoreCacheService::sharedInstance().reset();
    kit->calls.clear();
    auto d = device("c1", c.type, c.extra);
    VoidProbe probe;
    d->connectDeviceWithParams(timeouts, probe.done(), probe.failure());
    ASSERT_TRUE(probe.wait());
    EXPECT_EQ(probe.calls(), 1);
    EXPECT_EQ(probe.error() ? probe.error()->code : 0, c.code);
    EXPECT_EQ(kit->calls.size(), c.code == 0 ? 1u : 0u);
    d->disconnect(VanyxDeviceDisconnectParams{});
    // Vendor mesh is the odd one: its connect is refused but its disconnect reaches the kit, so
    // the log goes from 0 to 1. BLE goes from 1 to 2 and a virtual mesh stays at 0. The log is
    // read without a wait, so disconnect has to call the kit before it returns.
    const bool disconnects = c.code == 0 || std::string(c.what) == "vendor mesh";
    EXPECT_EQ(kit->calls.size(), (c.code == 0 ? 1u : 0u) + (disconnects ? 1u : 0u));
  }
}

TEST_F(AccessoryTest, AuthorisationMarksTheFirstMatchingRemoteAndHandsTheOutcomeToTheKit) {
  Value relation;
  cloud().on("m.rc.brm.active.report.batch", "1.0", [&](const CloudCall& call) {
    relation = call.postData;
    return CloudReply::ok(Value::array({Value{{"mac", "A"}, {"success", true}, {"flag", 1}}}));
  });
  auto d = device("h1", 13);
  auto p = params(0, {"A", "A", "B"});
  p->remoteControlList[2]->mac.clear();
  VoidProbe probe;
  d->handleRemoteControlGroup(p, probe.done(), probe.failure());
  ASSERT_TRUE(probe.wait());
  EXPECT_EQ(probe.calls(), 1);
  EXPECT_FALSE(probe.error());
  EXPECT_TRUE(p->remoteControlList[0]->isSuccess);
  EXPECT_FALSE(p->remoteControlList[1]->isSuccess);
  EXPECT_FALSE(p->remoteControlList[2]->isSuccess);
  // The kit hears true although one remote of three was marked: the outcome of the cloud call
  // counts, not the flags in the list.
  EXPECT_EQ(kit->calls, std::vector<std::string>{"authLocal h1 true"});
  EXPECT_EQ(relation.value("devId", ""), "h1");
  EXPECT_EQ(relation.value("type", 0), 4);  // a beacon host
  // The relation travels as JSON text inside the post data, so both sides are parsed and key order
  // does not matter.
  EXPECT_EQ(Value::parse(relation.value("relation", "")),
            Value::parse(R"([{"mac":"A","s1":"","group":1,"type":7},{"mac":"A","s1":"","group":2,"type":7},)"
                         R"({"mac":"","s1":"","group":3,"type":7}])"));

  // A cloud failure reaches the caller first, then the kit with false.
  cloud().on("m.rc.brm.active.report.batch", "1.0", [](const CloudCall&) { return CloudReply::fail("E_RC"); });
  kit->calls.clear();
  VoidProbe failed;
  d->handleRemoteControlGroup(params(0, {"A"}), failed.done(), failed.failure());
  ASSERT_TRUE(failed.wait());
  EXPECT_EQ(failed.calls(), 1);
  ASSERT_TRUE(failed.error());
  EXPECT_EQ(kit->calls, std::vector<std::string>{"authLocal h1 false"});
}

TEST_F(AccessoryTest, GroupRemovalAndHostTypes) {
  std::vector<Value> posts;
  // Captured by reference, so that assigning a null Value further down turns the same handler's
  // reply into one without a result.
  Value answer = true;
  cloud().on("vanyx.m.device.fittings.single.delete", "1.0", [&](const CloudCall& call) {
    posts.push_back(call.postData);
    return CloudReply::ok(answer);
  });
  // Each pair is a device type and the host type its post must carry. The kit step follows the
  // cloud deletion; type 0 has no kit, and the removal still succeeds.
  for (auto [type, host] : {std::pair<uint64_t, int64_t>{13, 4}, {12, 5}, {1, 6}, {0, 3}}) {
    VanyxCoreCacheService::sharedInstance().reset();
    kit->calls.clear();
    auto d = device("h1", type);
    VoidProbe probe;
    d->handleRemoteControlGroup(params(2, {"A"}), probe.done(), probe.failure());
    ASSERT_TRUE(probe.wait());
    EXPECT_FALSE(probe.error());
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back(), (Value{{"devId", "h1"}, {"key", "rc-A"}, {"bizType", 0}, {"type", host}}));
    EXPECT_EQ(kit->calls, type == 0 ? std::vector<std::string>{} : std::vector<std::string>{"localGroup h1"});
  }
  // An empty list is refused without a call; an answer without result skips the device step; handle type 1
  // is refused.
  posts.clear();
  kit->calls.clear();
  // Type 1 has a kit, so an empty log in the refusals below means that the step was skipped, not
  // that no kit was there.
  auto d = device("h1", 1);
  VoidProbe empty;
  d->handleRemoteControlGroup(params(2, {}), empty.done(), empty.failure());
  ASSERT_TRUE(empty.wait());
  ASSERT_TRUE(empty.error());
  EXPECT_EQ(empty.error()->message, "Invalidate RemoteControlAuthParams");
  EXPECT_TRUE(posts.empty());
  answer = Value();
  VoidProbe noResult;
  d->handleRemoteControlGroup(params(2, {"A"}), noResult.done(), noResult.failure());
  ASSERT_TRUE(noResult.wait());
  ASSERT_TRUE(noResult.error());
  EXPECT_EQ(noResult.error()->message, "network result error");
  EXPECT_TRUE(kit->calls.empty());
  VoidProbe other;
  d->handleRemoteControlGroup(params(1, {"A"}), other.done(), other.failure());
  ASSERT_TRUE(other.wait());
  ASSERT_TRUE(other.error());
  EXPECT_EQ(other.error()->code, 3000);
}

// --- Matter state store ---------------------------------------------------------------------------------

class MatterStoreTest : public DeviceTest {
 protected:
  // The store is a singleton shared by the tests. clear() drops its states but keeps node ids, so
  // a relation written here is still there for the tests that follow.
  void TearDown() override {
    store().clear();
    DeviceTest::TearDown();
  }
  static VanyxMatterHandleService& store() { return VanyxMatterHandleService::sharedInstance(); }
  NotificationLog log{{kNotificationDeviceOnlineUpdate, kNotificationGatewayInfoUpdate, kNotificationMatterControlUpdate}};
  // The notification names posted since the last call.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& [name, object] : log.take()) out.push_back(name);
    return out;
  }
};

TEST_F(MatterStoreTest, EachChangeIsAnnouncedOnceAndRepeatsAreNot) {
  const std::vector<std::string> pair{std::string(kNotificationDeviceOnlineUpdate),
                                      std::string(kNotificationGatewayInfoUpdate)};
  EXPECT_FALSE(store().isOnline("m1"));
  // An unknown device already reads as offline, so reporting it offline is no change and posts
  // nothing.
  store().updateMatterOnlineStatusWithDevId("m1", false);
  EXPECT_TRUE(names().empty());
  store().updateMatterOnlineStatusWithDevId("m1", true);
  store().updateMatterOnlineStatusWithDevId("m1", true);
  EXPECT_EQ(names(), pair);
  EXPECT_TRUE(store().isOnline("m1"));

  store().updateMatterLocalOnlineStatusWithDevId("m1", true);
  EXPECT_EQ(names(), std::vector<std::string>{std::string(kNotificationDeviceOnlineUpdate)});
  store().updateMatterControlStateWithDevId("m1", true);
  store().updateMatterControlStateWithDevId("m1", true);
  EXPECT_EQ(names(), std::vector<std::string>{std::string(kNotificationMatterControlUpdate)});

  // Three known devices, one already offline: two change, each with its pair.
  store().updateMatterOnlineStatusWithDevId("m2", true);
  // m3 becomes known without a change. The names() call then throws away what m2 posted, so the
  // count below covers updateAllMatterOnlineStatus alone: m1 and m2 change, and two devices with
  // two names each make 4.
  store().updateMatterOnlineStatusWithDevId("m3", false);
  names();
  store().updateAllMatterOnlineStatus(false);
  EXPECT_EQ(names().size(), 4u);

  // Node ids survive clear; a missing id stores nothing and posts nothing.
  store().updateMatterDeviceRelationWithDevId("m1", 77);
  store().clear();
  EXPECT_EQ(store().fetchNodeIdWithDevId("m1"), 77);
  EXPECT_EQ(store().fetchNodeIdWithDevId("m9"), 0);
  EXPECT_FALSE(store().isOnline("m1"));
  store().updateMatterOnlineStatusWithDevId("", true);
  store().updateMatterControlStateWithDevId("", true);
  EXPECT_FALSE(store().canMatterControl(""));
  EXPECT_TRUE(names().empty());
  // Asking canMatterControl for the empty id must not create an entry either, so the maps are
  // checked after the lookup.
  EXPECT_EQ(store().matterControlDict().count(""), 0u);
  EXPECT_EQ(store().matterOnlineDict().count(""), 0u);
}

// The record is cached before the store is written, so its getters have to show values that arrive
// later.
TEST_F(MatterStoreTest, TheDeviceRecordReadsTheStore) {
  Value json = wifiDeviceJson("mt1");
  json["accessType"] = 1;
  auto model = cacheDevice(json);
  store().updateMatterDeviceRelationWithDevId("mt1", 4242);
  store().updateMatterControlStateWithDevId("mt1", true);
  EXPECT_EQ(model->matterNodeId(), 4242);
  EXPECT_TRUE(model->matterControlEnable());
}

}  // namespace
}  // namespace vanyx
