// Mesh objects and the current mesh: the shared instance (one object, the SIG mesh cloud services installed,
// no mesh notices observed), per-mesh objects (distinct, the cached record read on each use, the message
// layer's mesh notices reaching the delegate only for their own mesh and ending with the object), and the
// user's current mesh and record, which belong to the user who set them and go at sign-out.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "account/smart_user.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/ble_mesh_model.h"
#include "device_model/records/device_model.h"
#include "foundation/notification_center.h"
#include "mesh/sig_manager/smart_sig_mesh_config.h"
#include "mesh/sig_manager/smart_sig_mesh_group_service.h"
#include "mesh/sig_manager/smart_sig_mesh_service.h"
#include "mesh/vendor/smart_ble_mesh.h"
#include "mesh/vendor/smart_user_ble_mesh.h"
#include "mqtt/messaging/message_notifications.h"
#include "testbed/cloud/world_users.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx::vendor_mesh_test {
namespace {

// Every delegate call, one line each.
class MeshObjectDelegateLog : public VanyxSmartBleMeshDelegate {
 public:
  void subDeviceUpdateWithAddress(const std::string& address, const Value& dps) override {
    lines.push_back("dps " + address + " " + dps.dump());
  }
  void bleMeshReceiveRawData(const std::string& hex) override { lines.push_back("raw " + hex); }
  void bleMeshReceiveBatchDeviceDpsInfo() override { lines.push_back("batch"); }
  std::vector<std::string> lines;
};

class VendorMeshObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.startSdk();
    for (auto [email, uid] : {std::pair{"erin@example.org", "eu1700000000000erin0"},
                              std::pair{"frank@example.org", "eu1700000000000frank"}}) {
      testbed::WorldUsers::User user;
      user.email = email;
      user.password = "pw";
      user.uid = uid;
      users.addUser(user);
    }
  }
  void TearDown() override { testbed::drainMainQueue(); }

  static void signIn(const std::string& email) {
    std::promise<bool> done;
    VanyxSmartUser::sharedInstance().loginByEmail("49", email, "pw", [&] { done.set_value(true); },
                                                  [&](const VanyxError&) { done.set_value(false); });
    ASSERT_TRUE(done.get_future().get());
    testbed::drainMainQueue();
  }
  static void signOut() {
    std::promise<void> done;
    VanyxSmartUser::sharedInstance().loginOut([&] { done.set_value(); }, [&](const VanyxError&) { done.set_value(); });
    done.get_future().get();
    testbed::drainMainQueue();
  }
  static std::shared_ptr<VanyxSmartBleMeshModel> record(const std::string& meshId) {
    return VanyxSmartBleMeshModel::modelWithJSON(
        Value{{"meshId", meshId}, {"code", "vmesh-home"}, {"password", "a1b2c3"}, {"homeId", 7301}});
  }

  testbed::SdkFixture fixture;
  testbed::WorldUsers users{fixture.cloud()};
};

TEST_F(VendorMeshObjectsTest, SharedInstanceIsOneObjectWithTheCloudServicesAndNoMeshNotices) {
  auto& center = NotificationCenter::defaultCenter();
  const size_t dpsObservers = center.observerCount(kNotificationMeshDeviceDpsUpdate);
  auto& first = VanyxSmartBleMesh::sharedInstance();
  EXPECT_EQ(&first, &VanyxSmartBleMesh::sharedInstance());
  EXPECT_TRUE(first.meshId().empty());
  EXPECT_EQ(first.homeId(), 0);
  EXPECT_EQ(center.observerCount(kNotificationMeshDeviceDpsUpdate), dpsObservers);
  auto& config = VanyxSmartSIGMeshConfig::sharedInstance();
  EXPECT_TRUE(std::dynamic_pointer_cast<VanyxSmartSIGMeshService>(config.businessImpl()));
  EXPECT_TRUE(std::dynamic_pointer_cast<VanyxSmartSIGMeshGroupService>(config.groupImpl()));
  // The radio switch is off until the app sets it, and the same object keeps it.
  EXPECT_FALSE(first.disableBLECapability());
  first.setDisableBLECapability(true);
  EXPECT_TRUE(VanyxSmartBleMesh::sharedInstance().disableBLECapability());
  // A per-mesh object has its own switch.
  EXPECT_FALSE(VanyxSmartBleMesh::bleMeshWithMeshId("vm-1", 7301)->disableBLECapability());
}

TEST_F(VendorMeshObjectsTest, PerMeshObjectsAreDistinctAndReadTheCachedRecordOnEachUse) {
  auto a = VanyxSmartBleMesh::bleMeshWithMeshId("vm-1", 7301);
  auto b = VanyxSmartBleMesh::bleMeshWithMeshId("vm-1", 7301);
  ASSERT_NE(a, b);
  EXPECT_EQ(a->meshId(), "vm-1");
  EXPECT_EQ(a->homeId(), 7301);
  EXPECT_FALSE(a->bleMeshModel());
  auto cached = record("vm-1");
  auto& cache = VanyxCoreCacheService::sharedInstance();
  cache.updateMeshModel(cached);
  // The cache writes on its own queue.
  std::promise<void> written;
  cache.afterQueuedWrites([&] { written.set_value(); });
  written.get_future().wait();
  EXPECT_EQ(a->bleMeshModel(), cached);
  EXPECT_EQ(b->bleMeshModel(), cached);
  EXPECT_FALSE(VanyxSmartBleMesh::bleMeshWithMeshId("vm-other", 7301)->bleMeshModel());
  // The cloud service is made once per object.
  EXPECT_EQ(a->meshService(), a->meshService());
  EXPECT_NE(a->meshService(), b->meshService());
}

TEST_F(VendorMeshObjectsTest, TheGatewayVersionComesFromTheFirstRealOnlineGateway) {
  auto& cache = VanyxCoreCacheService::sharedInstance();
  auto add = [&](const std::string& devId, bool isVirtual, bool wifiOnline, const std::string& pv) {
    Value json{{"devId", devId},
               {"capability", 1},
               {"moduleMap", {{"wifi", {{"isOnline", wifiOnline}, {"pv", pv}}}}}};
    if (isVirtual) json["virtual"] = true;
    auto model = VanyxSmartDeviceModel::modelWithJSON(json);
    model->setDeviceType(6);
    model->setHomeId(7301);
    cache.addDeviceModel(model);
  };
  auto mesh = VanyxSmartBleMesh::bleMeshWithMeshId("vm-1", 7301);
  add("gw-virtual", true, true, "9.9");
  add("gw-offline", false, false, "8.8");
  std::promise<void> written;
  cache.afterQueuedWrites([&] { written.set_value(); });
  written.get_future().wait();
  EXPECT_EQ(mesh->getMeshPublishGatewayPv(), "");
  add("gw-real", false, true, "2.2");
  std::promise<void> again;
  cache.afterQueuedWrites([&] { again.set_value(); });
  again.get_future().wait();
  EXPECT_EQ(mesh->getMeshPublishGatewayPv(), "2.2");

  // Raw data for every node has no cloud road: with the broker channel down it fails once.
  std::promise<VanyxError> failed;
  int calls = 0;
  mesh->publishRawDataWithRaw("05 00 e3 10 01 00", "1001", [&] { ++calls; }, [&](const VanyxError& e) {
    ++calls;
    failed.set_value(e);
  });
  EXPECT_EQ(failed.get_future().get().code, 1501);
  testbed::drainMainQueue();
  EXPECT_EQ(calls, 1);
}

TEST_F(VendorMeshObjectsTest, MeshNoticesReachTheDelegateOfTheirMeshOnly) {
  auto mesh = VanyxSmartBleMesh::bleMeshWithMeshId("vm-1", 7301);
  auto other = VanyxSmartBleMesh::bleMeshWithMeshId("vm-2", 7301);
  auto log = std::make_shared<MeshObjectDelegateLog>();
  auto otherLog = std::make_shared<MeshObjectDelegateLog>();
  mesh->setDelegate(log);
  other->setDelegate(otherLog);
  struct Row {
    std::string_view name;
    Value object;
    std::vector<std::string> expected;  // the lines of vm-1's delegate
  };
  const std::vector<Row> rows = {
      // As the message layer posts a mesh gateway's DP report.
      {kNotificationMeshDeviceDpsUpdate,
       {{"meshId", "vm-1"}, {"dps", {{"cid", "05"}, {"dps", {{"1", true}}}}}},
       {R"(dps 05 {"1":true})"}},
      {kNotificationMeshDeviceDpsUpdate, {{"meshId", "vm-3"}, {"dps", {{"cid", "05"}, {"dps", {{"1", true}}}}}}, {}},
      {kNotificationMeshDeviceDpsUpdate, {{"meshId", "vm-1"}, {"dps", "not a dictionary"}}, {}},
      {kNotificationMeshDeviceDpsUpdate, Value("no object"), {}},
      // Raw gateway data: Base64 in, hex text out.
      {kNotificationMeshDeviceRawData, {{"meshId", "vm-1"}, {"data", {{"raw", "qrvM"}}}}, {"raw aabbcc"}},
      {kNotificationMeshDeviceRawData, {{"meshId", "vm-1"}, {"data", {{"raw", ""}}}}, {}},
      {kNotificationMeshDeviceRawData, {{"meshId", "vm-1"}, {"data", {{"raw", "not*base64"}}}}, {}},
      {kNotificationMeshDeviceRawData, {{"meshId", "vm-1"}, {"data", {{"raw", 12}}}}, {}},
      {kNotificationMeshDeviceRawData, {{"meshId", "vm-3"}, {"data", {{"raw", "qrvM"}}}}, {}},
      // A batch report concerns whichever mesh.
      {kNotificationMeshDeviceBatchDpsData, {{"meshId", "vm-3"}}, {"batch"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + row.object.dump());
    log->lines.clear();
    otherLog->lines.clear();
    NotificationCenter::defaultCenter().post(row.name, row.object);
    EXPECT_EQ(log->lines, row.expected);
    EXPECT_EQ(otherLog->lines, row.name == kNotificationMeshDeviceBatchDpsData ? std::vector<std::string>{"batch"}
                                                                               : std::vector<std::string>{});
  }
}

TEST_F(VendorMeshObjectsTest, NoticesEndWithTheObjectAndAGoneDelegateIsSkipped) {
  auto& center = NotificationCenter::defaultCenter();
  const size_t before = center.observerCount(kNotificationMeshDeviceRawData);
  auto mesh = VanyxSmartBleMesh::bleMeshWithMeshId("vm-1", 7301);
  EXPECT_EQ(center.observerCount(kNotificationMeshDeviceRawData), before + 1);
  {
    auto log = std::make_shared<MeshObjectDelegateLog>();
    mesh->setDelegate(log);
    EXPECT_EQ(mesh->delegate(), log);
  }
  EXPECT_FALSE(mesh->delegate());
  center.post(kNotificationMeshDeviceRawData, Value{{"meshId", "vm-1"}, {"data", {{"raw", "qrvM"}}}});
  mesh.reset();
  EXPECT_EQ(center.observerCount(kNotificationMeshDeviceRawData), before);
  center.post(kNotificationMeshDeviceBatchDpsData, Value{{"meshId", "vm-1"}});
}

TEST_F(VendorMeshObjectsTest, CurrentMeshBelongsToTheUserWhoSetItAndGoesAtSignOut) {
  auto& user = VanyxSmartUser::sharedInstance();
  signIn("erin@example.org");
  EXPECT_FALSE(mesh(user));
  EXPECT_FALSE(meshModel(user));
  auto current = VanyxSmartBleMesh::bleMeshWithMeshId("vm-1", 7301);
  auto currentRecord = record("vm-1");
  setMesh(user, current);
  setMeshModel(user, currentRecord);
  EXPECT_EQ(mesh(user), current);
  EXPECT_EQ(meshModel(user), currentRecord);
  EXPECT_EQ(meshModel(user)->code(), "vmesh-home");

  // Held strongly: the app may drop its own reference.
  std::weak_ptr<VanyxSmartBleMesh> held = current;
  current.reset();
  EXPECT_FALSE(held.expired());
  setMesh(user, nullptr);
  EXPECT_TRUE(held.expired());
  EXPECT_EQ(meshModel(user), currentRecord);

  setMesh(user, VanyxSmartBleMesh::bleMeshWithMeshId("vm-1", 7301));
  signOut();
  EXPECT_FALSE(mesh(user));
  EXPECT_FALSE(meshModel(user));

  // Set for one user, read by another: none (the second sign-in signs the first user out anyway).
  signIn("erin@example.org");
  setMesh(user, VanyxSmartBleMesh::bleMeshWithMeshId("vm-1", 7301));
  setMeshModel(user, record("vm-1"));
  signIn("frank@example.org");
  EXPECT_FALSE(mesh(user));
  EXPECT_FALSE(meshModel(user));
}

TEST_F(VendorMeshObjectsTest, ValuesSetWithNobodySignedInAreNotTheNextUsers) {
  auto& user = VanyxSmartUser::sharedInstance();
  ASSERT_FALSE(user.isLogin());
  setMesh(user, VanyxSmartBleMesh::bleMeshWithMeshId("vm-1", 7301));
  setMeshModel(user, record("vm-1"));
  EXPECT_TRUE(mesh(user));
  signIn("frank@example.org");
  EXPECT_FALSE(mesh(user));
  EXPECT_FALSE(meshModel(user));
}

}  // namespace
}  // namespace vanyx::vendor_mesh_test
