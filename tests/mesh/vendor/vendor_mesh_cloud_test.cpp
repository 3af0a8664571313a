// The vendor mesh's cloud service and the mesh object's cloud operations against the test cloud: every API
// with its version, post data and get data as a table; the sub-device list merged with its product records;
// the join's "errorCode" answer and its location report; creating a mesh into the cache; a joined device
// fetched into the cache; renaming and removing a sub-device in the cache.
#include <gtest/gtest.h>

#include <future>

#include "device_model/cache/core_cache_service.h"
#include "device_model/records/ble_mesh_model.h"
#include "device_model/records/device_model.h"
#include "foundation/notification_center.h"
#include "mesh/vendor/smart_ble_mesh.h"
#include "sdk/smart_sdk.h"
#include "testbed/cloud/world_vendor_mesh.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx::vendor_mesh_test {
namespace {

constexpr const char* kCloudMeshId = "vmesh-cloud-1";
constexpr int64_t kCloudHomeId = 7301;

// Exactly one block of a call; what it received.
struct CloudOutcome {
  std::promise<std::pair<bool, Value>> done;
  VanyxSuccessID success() {
    return [this](const Value& v) { done.set_value({true, v}); };
  }
  VanyxFailureError failure() {
    return [this](const VanyxError& e) { done.set_value({false, Value{{"code", e.code}, {"reason", e.failureReason()}, {"message", e.message}}}); };
  }
  std::pair<bool, Value> get() { return done.get_future().get(); }
};

class VendorMeshCloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.startSdk();
    VanyxSmartSDK::sharedInstance().setLatitude(52.5);
    VanyxSmartSDK::sharedInstance().setLongitude(13.25);
    world.addProduct("pk-light", "Ceiling light");
    world.addProductRecord("pk-light", Value{{"name", "Ceiling light"}, {"category", "dj"}, {"pcc", "1001"}});
    world.addProductRecord("pk-switch", Value{{"name", "Wall switch"}, {"category", "kg"}});
    mesh = VanyxSmartBleMesh::bleMeshWithMeshId(kCloudMeshId, kCloudHomeId);
    world.addSubDevice(kCloudMeshId, Value{{"devId", "vd-1"}, {"productId", "pk-light"}, {"name", "Hall"}, {"nodeId", "01"}});
  }
  void TearDown() override {
    VanyxSmartSDK::sharedInstance().setLatitude(0);
    VanyxSmartSDK::sharedInstance().setLongitude(0);
    testbed::drainMainQueue();
  }
  static void cacheWritten() {
    std::promise<void> written;
    VanyxCoreCacheService::sharedInstance().afterQueuedWrites([&] { written.set_value(); });
    written.get_future().wait();
  }

  testbed::SdkFixture fixture;
  testbed::WorldVendorMesh world{fixture.cloud()};
  std::shared_ptr<VanyxSmartBleMesh> mesh;
};

TEST_F(VendorMeshCloudTest, EveryApiSendsItsDataAndHandsOnItsAnswer) {
  auto service = std::make_shared<VanyxBlueMeshService>();
  struct Row {
    const char* api;
    const char* version;
    Value post;
    std::optional<std::string> gid;
    std::function<void(CloudOutcome&)> invoke;
    std::pair<bool, Value> answer;
  };
  const std::vector<Row> rows = {
      {"vanyx.m.device.ble.mesh.create", "1.0", {{"meshName", "attic"}, {"code", "attic"}}, "7301",
       [&](CloudOutcome& o) { service->createBlueMeshWithMeshName("attic", 7301, o.success(), o.failure()); },
       {true, {{"meshId", "vmesh0001"}, {"name", "attic"}, {"code", "attic"}, {"password", "pwvmesh0001"},
               {"localKey", "0123456789abcdef"}}}},
      {"vanyx.m.device.ble.mesh.name.update", "1.0", {{"meshId", "vmesh0001"}, {"name", "loft"}}, std::nullopt,
       [&](CloudOutcome& o) { service->updateMeshNameWithMeshId("vmesh0001", "loft", o.success(), o.failure()); },
       {true, true}},
      {"vanyx.m.device.sub.name.update", "1.0", {{"meshId", kCloudMeshId}, {"devId", "vd-1"}, {"name", "Porch"}},
       std::nullopt,
       [&](CloudOutcome& o) {
         service->renameMeshSubDeviceWithMeshId(kCloudMeshId, "vd-1", "Porch", o.success(), o.failure());
       },
       {true, true}},
      {"vanyx.m.device.ble.mesh.node.alloc", "1.0", {{"meshId", kCloudMeshId}}, std::nullopt,
       [&](CloudOutcome& o) {
         service->getMeshAddressFromServerByMeshId(
             kCloudMeshId, [&o](uint32_t address) { o.done.set_value({true, address}); }, o.failure());
       },
       {true, 0x0500}},
      {"vanyx.m.product.name.get", "1.0", {{"productId", "pk-light"}}, std::nullopt,
       [&](CloudOutcome& o) { service->getProductNameByProductId("pk-light", o.success(), o.failure()); },
       {true, "Ceiling light"}},
      {"vanyx.m.device.ble.mesh.leave", "1.0", {{"meshId", kCloudMeshId}, {"devId", "vd-9"}}, std::nullopt,
       [&](CloudOutcome& o) { service->removeMeshSubDeviceWithMeshId(kCloudMeshId, "vd-9", o.success(), o.failure()); },
       {false, {{"code", 0}, {"reason", "DEVICE_NOT_EXISTS"}, {"message", "no such device"}}}},
      {"vanyx.m.device.ble.mesh.dismiss", "1.0", {{"meshId", "vmesh0001"}}, std::nullopt,
       [&](CloudOutcome& o) { service->removeMeshWithMeshId("vmesh0001", o.success(), o.failure()); }, {true, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.api);
    const size_t before = fixture.cloud().callsTo(row.api).size();
    CloudOutcome outcome;
    row.invoke(outcome);
    auto answer = outcome.get();
    if (!row.answer.first && !answer.first) answer.second["code"] = 0;  // the table's number is not asserted
    EXPECT_EQ(answer, row.answer);
    const auto calls = fixture.cloud().callsTo(row.api);
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().version, row.version);
    EXPECT_EQ(calls.back().postData, row.post);
    EXPECT_TRUE(calls.back().signatureValid);
    if (row.gid) {
      ASSERT_TRUE(calls.back().query.count("gid"));
      EXPECT_EQ(calls.back().query.at("gid"), *row.gid);
    }
  }
}

TEST_F(VendorMeshCloudTest, SubDevicesAreMergedWithTheirProductRecords) {
  world.addSubDevice(kCloudMeshId, Value{{"devId", "vd-2"}, {"productId", "pk-switch"}, {"name", "Wall"}});
  world.addSubDevice(kCloudMeshId, Value{{"devId", "vd-3"}, {"productId", "pk-light"}, {"name", "Desk"}});
  world.addSubDevice(kCloudMeshId, Value{{"devId", "vd-4"}, {"name", "No product id"}});
  world.addSubDevice(kCloudMeshId, Value{{"devId", "vd-5"}, {"productId", "pk-gone"}, {"name", "No record"}});
  std::promise<std::vector<std::shared_ptr<VanyxSmartDeviceModel>>> listed;
  mesh->getSubDeviceListFromCloudWithSuccess([&](const auto& models) { listed.set_value(models); },
                                             [&](const VanyxError&) { listed.set_value({}); });
  const auto models = listed.get_future().get();
  std::vector<std::pair<std::string, std::string>> seen;  // device id, name
  for (const auto& m : models) seen.emplace_back(m->devId(), m->name());
  // The device's own entries win over its product record's.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"vd-1", "Hall"}, {"vd-2", "Wall"}, {"vd-3", "Desk"}}));
  ASSERT_FALSE(models.empty());
  EXPECT_EQ(models[0]->pcc(), "1001");
  const auto second = fixture.cloud().callsTo("vanyx.m.device.ref.info.list");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].version, "4.0");
  EXPECT_EQ(second[0].postData,
            (Value{{"productIds", Value::array({"pk-light", "pk-switch", "pk-gone"})}, {"zigbeeGroup", true}}));

  // A failure of the second request is the list's failure.
  world.failApi("vanyx.m.device.ref.info.list", "SYSTEM_BUSY");
  std::promise<std::string> failed;
  mesh->getSubDeviceListFromCloudWithSuccess([&](const auto&) { failed.set_value("success"); },
                                             [&](const VanyxError& e) { failed.set_value(e.failureReason()); });
  EXPECT_EQ(failed.get_future().get(), "SYSTEM_BUSY");
}

TEST_F(VendorMeshCloudTest, AJoinFetchesTheNewDeviceAndReportsItsLocation) {
  std::promise<std::pair<std::string, std::string>> joined;
  mesh->addSubDeviceWithUuid(
      "uuid-7", kCloudHomeId, "auth-key-7", "07", "pk-light", "1.2",
      [&](const std::string& devId, const std::string& name) { joined.set_value({devId, name}); },
      [&](const VanyxError& e) { joined.set_value({"failed", e.failureReason()}); });
  const auto [devId, name] = joined.get_future().get();
  EXPECT_EQ(devId, "vdev0001");
  EXPECT_EQ(name, "Ceiling light");
  const auto joins = fixture.cloud().callsTo("vanyx.m.device.ble.mesh.join");
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].version, "2.0");
  EXPECT_EQ(joins[0].postData, (Value{{"meshId", kCloudMeshId}, {"uuid", "uuid-7"}, {"nodeId", "07"},
                                       {"productKey", "pk-light"}, {"ver", "1.2"}, {"encryptedAuthKey", "auth-key-7"}}));
  EXPECT_EQ(joins[0].query.at("gid"), "7301");
  cacheWritten();
  auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("vdev0001");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->nodeId(), "07");
  testbed::drainMainQueue();
  const auto located = fixture.cloud().callsTo("s.m.gw.location.update");
  ASSERT_EQ(located.size(), 1u);
  EXPECT_EQ(located[0].postData, (Value{{"lat", "52.5"}, {"lon", "13.25"}, {"gwId", "vdev0001"}}));

  // An answer carrying an error code is a failure with that code's text and message; no location is sent.
  world.failJoinInResult("DEVICE_ALREADY_BIND", "bound elsewhere");
  std::promise<VanyxError> refused;
  mesh->addSubDeviceWithUuid(
      "uuid-8", kCloudHomeId, "auth-key-8", "08", "pk-light", "1.2",
      [&](const std::string&, const std::string&) { refused.set_value(VanyxError("success", 0, "")); },
      [&](const VanyxError& e) { refused.set_value(e); });
  const VanyxError error = refused.get_future().get();
  EXPECT_EQ(error.failureReason(), "DEVICE_ALREADY_BIND");
  EXPECT_EQ(error.message, "bound elsewhere");
  testbed::drainMainQueue();
  EXPECT_EQ(fixture.cloud().callsTo("s.m.gw.location.update").size(), 1u);
}

TEST_F(VendorMeshCloudTest, MeshAndSubDeviceEditsReachTheCache) {
  std::promise<std::shared_ptr<VanyxSmartBleMeshModel>> created;
  VanyxSmartBleMesh::createBleMeshWithMeshName("attic", 7302, [&](const auto& record) { created.set_value(record); },
                                               [&](const VanyxError&) { created.set_value(nullptr); });
  auto record = created.get_future().get();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->meshId(), "vmesh0001");
  EXPECT_EQ(record->homeId(), 7302);
  cacheWritten();
  auto cachedMesh = VanyxCoreCacheService::sharedInstance().getMeshModelWithMeshId("vmesh0001");
  ASSERT_TRUE(cachedMesh);
  EXPECT_EQ(cachedMesh->homeId(), 7302);

  auto device = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", "vd-1"}, {"name", "Hall"}, {"meshId", kCloudMeshId}});
  device->setHomeId(kCloudHomeId);
  VanyxCoreCacheService::sharedInstance().addDeviceModel(device);
  cacheWritten();
  std::promise<Value> posted;
  auto token = NotificationCenter::defaultCenter().addObserver(
      "kNotificationGatewayInfoUpdate", [&](const Notification& n) { posted.set_value(n.object); });
  std::promise<bool> renamed;
  mesh->renameMeshSubDeviceWithDeviceId("vd-1", "Porch", [&] { renamed.set_value(true); },
                                        [&](const VanyxError&) { renamed.set_value(false); });
  ASSERT_TRUE(renamed.get_future().get());
  EXPECT_EQ(posted.get_future().get(), (Value{{"gwId", "vd-1"}}));
  EXPECT_EQ(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("vd-1")->name(), "Porch");
  EXPECT_EQ(world.subDevices(kCloudMeshId)[0].value("name", ""), "Porch");

  std::promise<bool> removed;
  mesh->removeMeshSubDeviceWithDeviceId("vd-1", [&] { removed.set_value(true); },
                                        [&](const VanyxError&) { removed.set_value(false); });
  ASSERT_TRUE(removed.get_future().get());
  cacheWritten();
  EXPECT_FALSE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("vd-1"));
  EXPECT_TRUE(world.subDevices(kCloudMeshId).empty());
}

}  // namespace
}  // namespace vanyx::vendor_mesh_test
