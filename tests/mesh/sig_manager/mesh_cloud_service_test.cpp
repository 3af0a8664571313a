// The SIG mesh cloud service against the test cloud: every API with its version, post data, get data and
// answer handling as a table; the join's options (from the flags, the manager delegate and the extra), its
// "errorCode" answer and its meta save and location update; the answers of the wrong kind and the missing
// ids; and the registry's cloud operations on top of it.
#include "mesh/sig_manager/mesh_manager_support.h"

#include "device_model/cache/core_cache_service.h"
#include "foundation/json.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig_manager/smart_sig_mesh_config.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "mesh/sig_manager/smart_sig_mesh_service.h"
#include "mesh/vendor/smart_ble_mesh.h"
#include "sdk/smart_sdk.h"

namespace vanyx::mesh_test {
namespace {

using testbed::WorldMesh;

// gtest builds a new fixture object for each test, so each test starts with a service of its own.
// The `world`, the recorded cloud calls and the cache helpers come from the base fixture, and the
// tests here compare what the service handed to an Outcome with what the cloud recorded.
class MeshCloudServiceTest : public MeshManagerCloudTest {
 protected:
  std::shared_ptr<VanyxSmartSIGMeshService> service = std::make_shared<VanyxSmartSIGMeshService>();
};

TEST_F(MeshCloudServiceTest, EveryApiSendsItsDataAndHandsOnItsAnswer) {
  // The location row expects these as the strings "52.5" and "13.25". The join test further down
  // expects "0" for both, so the coordinates must not carry over into it.
  VanyxSmartSDK::sharedInstance().setLatitude(52.5);
  VanyxSmartSDK::sharedInstance().setLongitude(13.25);
  // One row holds the whole contract of an API. An empty `gid` is itself an expectation: the
  // request must then carry no "gid" in its query. A null `answer` means that success receives
  // JSON null.
  struct Row {
    const char* api;
    const char* version;
    Value post;
    std::optional<std::string> gid;
    std::function<void(const Outcome&)> invoke;
    Value answer;  // what success receives
  };
  // The allocation rows read as one sequence: the single allocation expects 0x0100 and the batch
  // after it 0x0108 and 0x0110, in steps of 8. Treat the two rows as ordered when adding or moving
  // rows.
  const std::vector<Row> rows = {
      {"vanyx.m.device.sig.mesh.create", "1.0", Value::object(), "7301",
       [&](const Outcome& o) { service->createSIGMeshWithAssetId(7301, o.success(), o.failure()); },
       [] {
         // The expected answer is the world's standard mesh record with only its id replaced. The
         // change needs statements, so a lambda called on the spot builds the value inside the
         // initializer.
         Value r = WorldMesh::meshRecord();
         r["meshId"] = "sigmesh-new-1";
         return r;
       }()},
      {"vanyx.m.device.sub.unbind", "1.0", {{"meshId", "gw-1"}, {"devId", "d-1"}}, std::nullopt,
       [&](const Outcome& o) { service->removeSIGMeshSubDeviceWithGatewayId("gw-1", "d-1", "m-1", o.success(), o.failure()); },
       nullptr},
      {"vanyx.m.device.ble.mesh.node.alloc", "2.0", {{"meshId", "m-1"}, {"type", 1}}, std::nullopt,
       [&](const Outcome& o) { service->getSIGMeshAddressFromServerByMeshId("m-1", o.success(), o.failure()); }, 0x0100},
      {"vanyx.m.device.sig.mesh.node.alloc.batch", "1.0", {{"meshId", "m-1"}, {"num", 2}}, std::nullopt,
       [&](const Outcome& o) { service->getSIGMeshAddressIdNumber(2, "m-1", o.success(), o.failure()); },
       Value::array({0x0108, 0x0110})},
      {"s.m.gw.location.update", "2.0", {{"lat", "52.5"}, {"lon", "13.25"}, {"gwId", "d-1"}}, std::nullopt,
       [&](const Outcome& o) { service->updateLocationWithDevId("d-1", "m-1", o.success(), o.failure()); }, nullptr},
      {"vanyx.m.sig.mesh.source.id.alloc", "1.0", {{"meshId", "m-1"}}, std::nullopt,
       [&](const Outcome& o) { service->getSIGMeshSourceAddressFromServerByMeshId("m-1", o.success(), o.failure()); },
       WorldMesh::kSourceAddress},
      {"vanyx.m.device.ble.mesh.leave", "1.0", {{"meshId", "m-1"}, {"devId", "d-1"}}, std::nullopt,
       [&](const Outcome& o) { service->removeSIGMeshSubDeviceWithMeshId("m-1", "d-1", o.success(), o.failure()); },
       nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.api);
    // Without this the calls of earlier rows would still be in the log, and the count of exactly
    // one call per API would depend on what ran before.
    fixture.cloud().clearCalls();
    Outcome outcome;
    row.invoke(outcome);
    // A fatal assertion leaves the whole test body, so a row that never ends also keeps the rows
    // after it from running.
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.successes(), 1);
    EXPECT_EQ(outcome.failures(), 0) << (outcome.error() ? outcome.error()->message : "");
    EXPECT_EQ(outcome.value(), row.answer);
    const auto calls = callsTo(row.api);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].version, row.version);
    EXPECT_TRUE(calls[0].signatureValid);
    EXPECT_EQ(calls[0].postData, row.post);
    // `at` throws for a missing key, so presence is tested first. Comparing two optionals covers
    // both mistakes at once: a gid that is missing or wrong, and a gid sent by an API that should
    // have none.
    EXPECT_EQ(calls[0].query.count("gid") ? std::optional<std::string>(calls[0].query.at("gid")) : std::nullopt, row.gid);
  }
}

TEST_F(MeshCloudServiceTest, PairKeysAndTheVersionUpload) {
  // Only the first of the two devices asked about gets a key. The answer therefore has one entry,
  // while the request must still name both devices.
  world.setPairKey("aabbccddeeff", "pk-1");
  Outcome outcome;
  // Each entry is the mac, the device random and the encrypted value, in that order. The first has
  // an empty random, which must be sent as "" and not left out.
  service->getBeaconMeshPairKeyList({{"aabbccddeeff", "", "enc-1"}, {"112233445566", "r2", "enc-2"}}, outcome.success(),
                                    outcome.failure());
  ASSERT_TRUE(outcome.wait());
  // The extra parentheses are needed because the preprocessor splits macro arguments at commas
  // inside braces.
  EXPECT_EQ(outcome.value(), (Value::array({Value{{"mac", "aabbccddeeff"}, {"pairKey", "pk-1"}}})));
  const auto calls = callsTo("m.vanyx.device.pair.key.batch.get");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].version, "1.0");
  ASSERT_EQ(calls[0].postData.size(), 1u);
  // The list travels as JSON text under the single key "data". It is parsed before the comparison,
  // so spacing and key order in the text do not matter.
  EXPECT_EQ(*vanyxsdk_objectFromJSONString(calls[0].postData.value("data", "")),
            (Value::array({Value{{"mac", "aabbccddeeff"}, {"deviceRandom", ""}, {"encryptValue", "enc-1"}},
                           Value{{"mac", "112233445566"}, {"deviceRandom", "r2"}, {"encryptValue", "enc-2"}}})));

  VanyxSmartSIGMeshService::uploadVersion("1.2.3", "d-9");
  // The upload takes no handlers, so there is no outcome to wait for; the arrival of the call at
  // the cloud is the only sign that it ran.
  ASSERT_TRUE(waitForCall("vanyx.m.device.version.update"));
  const auto upload = callsTo("vanyx.m.device.version.update");
  EXPECT_EQ(upload[0].version, "4.2");
  EXPECT_EQ(upload[0].postData, (Value{{"channel", 1}, {"devId", "d-9"}, {"version", "1.2.3"}}));
}

class OptionsDelegate : public VanyxSmartSIGMeshManagerDelegate {
 public:
  // The three options meet different fates in the second join row: "vendorId" is replaced by the
  // extra's "from-extra", "isFK" goes from true back to the extra's false, and "appOption", which
  // nobody else sets, stays 1.
  std::optional<Value> OptionalParametersToRegisterDeviceWithTheCloud() override {
    return Value{{"vendorId", "from-delegate"}, {"appOption", 1}, {"isFK", true}};
  }
};

TEST_F(MeshCloudServiceTest, TheJoinBuildsItsOptionsAndThenSavesMetasAndLocation) {
  auto delegate = std::make_shared<OptionsDelegate>();
  auto manager = VanyxSmartSIGMeshManager::create("m-join");
  manager->setDelegate(delegate);
  // The service is never handed the manager. It finds it by mesh id, so this registration is what
  // brings the delegate's options into the "m-join" row, while "m-plain" has no manager and gets
  // none of them.
  VanyxSmartBleMeshSIGMesh::addSIGMeshManager(manager, "m-join");
  struct Row {
    const char* name;
    std::string meshId, devKey, meshCategory, localId;
    Value extra;
    Value post;  // without "options"
    Value options;
  };
  // Empty arguments are not all treated alike. An empty device key is still posted as "", but an
  // empty mesh category or local id leaves its option out altogether. A local id such as "c001" is
  // sent as "pubAddress" inside "serviceLayerData".
  const std::vector<Row> rows = {
      {"no manager, nothing optional", "m-plain", "", "", "", nullptr,
       {{"meshId", "m-plain"}, {"devKey", ""}, {"uuid", "u-1"}, {"nodeId", "0108"}, {"productKey", "p-1"},
        {"ver", "1.0"}, {"mac", "dc2300000108"}},
       {{"isFK", false}, {"vendorId", "01"}, {"companyId", "07d0"}}},
      {"delegate and extra: extra wins", "m-join", "k-1", "0a", "c001", {{"vendorId", "from-extra"}, {"isFK", false}},
       {{"meshId", "m-join"}, {"devKey", "k-1"}, {"uuid", "u-1"}, {"nodeId", "0108"}, {"productKey", "p-1"},
        {"ver", "1.0"}, {"mac", "dc2300000108"}},
       {{"isFK", false},
        {"vendorId", "from-extra"},
        {"companyId", "07d0"},
        {"meshCategory", "0a"},
        {"serviceLayerData", {{"pubAddress", "c001"}}},
        {"appOption", 1}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fixture.cloud().clearCalls();
    Outcome outcome;
    // The home id 7301 goes into the query as "gid" and not into the post data, which is why no
    // row lists it.
    service->addSIGMeshSubDeviceWithMeshId(row.meshId, "u-1", row.devKey, "0108", "p-1", "1.0", "dc2300000108", false,
                                           "07d0", "01", row.meshCategory, 7301, row.localId, row.extra,
                                           outcome.success(), outcome.failure());
    ASSERT_TRUE(outcome.wait());
    ASSERT_EQ(outcome.successes(), 1);
    EXPECT_EQ(outcome.value().value("devId", ""), "sig-0108");
    const auto joins = callsTo("vanyx.m.device.ble.mesh.join");
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].version, "3.0");
    EXPECT_EQ(joins[0].query.at("gid"), "7301");
    // A copy is taken so that the options can be lifted out and erased. Comparing the two halves
    // apart shows at once whether the fixed fields or the merged options differ.
    Value post = joins[0].postData;
    const Value options = post["options"];
    post.erase("options");
    EXPECT_EQ(post, row.post);
    EXPECT_EQ(options, row.options);
    // Both were sent before success ran; they arrive in their own time.
    ASSERT_TRUE(waitForCall("vanyx.m.device.meta.save") && waitForCall("s.m.gw.location.update"));
    // `at(0)` throws on an empty list where plain indexing would be undefined. The device id
    // checked next is the one from the join's answer, so the follow-up calls must have been built
    // from that answer.
    const auto meta = callsTo("vanyx.m.device.meta.save").at(0);
    EXPECT_EQ(meta.postData.value("devId", ""), "sig-0108");
    // A freshly joined node is recorded with both proxy and relay on. The metas are JSON text in
    // the post data and are parsed before comparing.
    EXPECT_EQ(*vanyxsdk_objectFromJSONString(meta.postData.value("metas", "")),
              (Value{{"meshNodeProxyStatus", true}, {"meshNodeRelayStatus", true}}));
    // No coordinates are set in this test, so both are sent as "0"; the update is not skipped for
    // want of a location.
    EXPECT_EQ(callsTo("s.m.gw.location.update").at(0).postData, (Value{{"lat", "0"}, {"lon", "0"}, {"gwId", "sig-0108"}}));
  }
}

TEST_F(MeshCloudServiceTest, AJoinAnsweredWithAnErrorCodeFailsAndSendsNothingMore) {
  // The cloud call itself succeeds here and the error sits in its answer. The service has to turn
  // that into a failure, with "errorMsg" as the message and "errorCode" kept in the user info.
  world.answerApi("vanyx.m.device.ble.mesh.join", Value{{"errorCode", "DEVICE_ALREADY_BIND"}, {"errorMsg", "bound"}});
  Outcome outcome;
  service->addSIGMeshSubDeviceWithMeshId("m-1", "u", "", "0108", "p", "1.0", "mac", false, "", "", "", 1, "", nullptr,
                                         outcome.success(), outcome.failure());
  ASSERT_TRUE(outcome.wait());
  EXPECT_EQ(outcome.successes(), 0);
  ASSERT_EQ(outcome.failures(), 1);
  EXPECT_EQ(outcome.error()->message, "bound");
  EXPECT_EQ(outcome.error()->userInfo.value("errorCode", ""), "DEVICE_ALREADY_BIND");
  // Work already queued on the main queue gets its turn before the absence of the follow-up calls
  // is checked; otherwise a call still waiting there would go unnoticed.
  testbed::drainMainQueue();
  EXPECT_TRUE(callsTo("vanyx.m.device.meta.save").empty());
  EXPECT_TRUE(callsTo("s.m.gw.location.update").empty());
}

TEST_F(MeshCloudServiceTest, WrongAnswersMissingIdsAndCloudFailuresFailOnce) {
  // A row either changes the cloud's behaviour through `setUp` or relies on a bad argument.
  // Changes made for one row stay in force for the next, so the row that makes "leave" fail comes
  // after the row that uses "leave" with an empty device id.
  struct Row {
    const char* name;
    std::function<void()> setUp;
    std::function<void(const Outcome&)> invoke;
    std::string domain;
    int64_t code;
    const char* api;  // what must not have been sent when the call is refused before the cloud
  };
  auto& s = service;
  // Three groups: answers of the wrong JSON kind end as "response invalid", empty ids end as
  // "params illegal", and a failure of the cloud is passed on.
  const std::vector<Row> rows = {
      {"batch allocation answered with a dictionary",
       [&] { world.answerApi("vanyx.m.device.sig.mesh.node.alloc.batch", Value{{"a", 1}}); },
       [&](const Outcome& o) { s->getSIGMeshAddressIdNumber(1, "m-1", o.success(), o.failure()); }, "com.meshkit",
       kVanyxMeshKitErrorResponseInvalid, nullptr},
      {"pair keys answered with a number", [&] { world.answerApi("m.vanyx.device.pair.key.batch.get", 5); },
       [&](const Outcome& o) { s->getBeaconMeshPairKeyList({}, o.success(), o.failure()); }, "com.meshkit",
       kVanyxMeshKitErrorResponseInvalid, nullptr},
      {"source address answered with a list", [&] { world.answerApi("vanyx.m.sig.mesh.source.id.alloc", Value::array()); },
       [&](const Outcome& o) { s->getSIGMeshSourceAddressFromServerByMeshId("m-1", o.success(), o.failure()); },
       "com.meshkit", kVanyxMeshKitErrorResponseInvalid, nullptr},
      {"leave without a device id", nullptr,
       [&](const Outcome& o) { s->removeSIGMeshSubDeviceWithMeshId("m-1", "", o.success(), o.failure()); },
       "com.meshkit", kVanyxMeshKitErrorParamsIllegal, "vanyx.m.device.ble.mesh.leave"},
      {"unbind without a gateway id", nullptr,
       [&](const Outcome& o) { s->removeSIGMeshSubDeviceWithGatewayId("", "d", "m", o.success(), o.failure()); },
       "com.meshkit", kVanyxMeshKitErrorParamsIllegal, "vanyx.m.device.sub.unbind"},
      {"allocation without a mesh id", nullptr,
       [&](const Outcome& o) { s->getSIGMeshAddressIdNumber(1, "", o.success(), o.failure()); }, "com.meshkit",
       kVanyxMeshKitErrorParamsIllegal, "vanyx.m.device.sig.mesh.node.alloc.batch"},
      {"a cloud failure passes through", [&] { world.failApi("vanyx.m.device.ble.mesh.leave", "SERVICE_BUSY"); },
       [&](const Outcome& o) { s->removeSIGMeshSubDeviceWithMeshId("m-1", "d", o.success(), o.failure()); },
       "com.vanyx.www", -1, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fixture.cloud().clearCalls();
    // A `std::function` made from nullptr is empty and throws when called, so rows without a
    // set-up have to be tested for it.
    if (row.setUp) row.setUp();
    Outcome outcome;
    row.invoke(outcome);
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.successes(), 0);
    ASSERT_EQ(outcome.failures(), 1);
    // The code -1 marks the row whose domain and code are not compared; that row shows one failure
    // and no success.
    if (row.code != -1) {
      EXPECT_EQ(outcome.error()->domain, row.domain);
      EXPECT_EQ(outcome.error()->code, row.code);
    }
    if (row.api) {
      EXPECT_TRUE(callsTo(row.api).empty());
    }
  }
}

// --- The registry's cloud operations ---------------------------------------------------------------------

TEST_F(MeshCloudServiceTest, RegistryCreatesAMeshAndCachesItsRecord) {
  Outcome outcome;
  std::shared_ptr<VanyxSmartBleMeshModel> created;
  // The model is stored before `s()` reports the end. In the other order the waiting test could
  // read `created` while it is still empty.
  VanyxSmartBleMeshSIGMesh::createSIGMeshWithHomeId(
      4242, [&, s = outcome.done()](const std::shared_ptr<VanyxSmartBleMeshModel>& m) { created = m; s(); },
      outcome.failure());
  ASSERT_TRUE(outcome.wait());
  ASSERT_TRUE(created);
  EXPECT_EQ(created->homeId(), 4242);
  testbed::waitForCoreCacheWrites();  // the record is written on the cache's own queue
  // This read goes through the cache with the new mesh's id, so it shows that the registry stored
  // the record and did not merely hand it to the caller.
  auto cached = VanyxCoreCacheService::sharedInstance().getMeshModelWithMeshId(created->meshId());
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->homeId(), 4242);
  EXPECT_EQ(cached->appKey(), WorldMesh::kAppKeyHex);
}

TEST_F(MeshCloudServiceTest, RegistryAddsASubDeviceAndFetchesItsRecord) {
  cacheHomeMesh();
  auto mesh = VanyxSmartBleMesh::bleMeshWithMeshId(WorldMesh::kMeshId, WorldMesh::kHomeId);
  struct Row {
    const char* name;
    std::string localId;
    bool remoteBind;
  };
  for (const auto& row : std::vector<Row>{{"without a business response", "", false}, {"with a local id", "c001", true}}) {
    SCOPED_TRACE(row.name);
    fixture.cloud().clearCalls();
    Outcome outcome;
    std::string devId, name;
    // Starting from the opposite of the expected value means that the later comparison can only
    // hold if the handler really set it.
    bool bind = !row.remoteBind;
    // The two rows use different node ids, "0200" and "0208", so the second join adds another
    // device. An empty local id must be reported as `false` and "c001" as `true`.
    mesh->addSIGMeshSubDeviceWithUuid(
        "u", "devkey", row.localId.empty() ? "0200" : "0208", "p-1", "1.0", "mac", false, "07d0", "01", "", nullptr,
        row.localId,
        [&, s = outcome.done()](const std::string& d, const std::string& n, bool b) {
          devId = d;
          name = n;
          bind = b;
          s();
        },
        outcome.failure());
    ASSERT_TRUE(outcome.wait());
    ASSERT_EQ(outcome.successes(), 1) << (outcome.error() ? outcome.error()->message : "");
    EXPECT_EQ(bind, row.remoteBind);
    EXPECT_FALSE(name.empty());
    // The call takes no home id. The gid has to come from the mesh object, which was made with the
    // home's id.
    EXPECT_EQ(callsTo("vanyx.m.device.ble.mesh.join").at(0).query.at("gid"), std::to_string(WorldMesh::kHomeId));
    testbed::waitForCoreCacheWrites();
    EXPECT_TRUE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId)) << "fetched into the cache";
  }

  // Addresses: one is the first of a list of one.
  Outcome one;
  uint32_t address = 0;
  mesh->getSIGMeshNodeAddressFromServerWithSuccess([&, s = one.done()](uint32_t a) { address = a; s(); }, one.failure());
  ASSERT_TRUE(one.wait());
  EXPECT_EQ(address, world.allocatedAddresses().back());
  // Asking for one address uses the batch API with "num" 1, so both ways of allocating share one
  // request.
  EXPECT_EQ(callsTo("vanyx.m.device.sig.mesh.node.alloc.batch").back().postData.value("num", 0), 1);

  // Removal through the gateway drops the device from the cache.
  cacheDevice(world.addNode(0x0300, Bytes(16, 1)));
  Outcome removed;
  // The node added at address 0x0300 has the device id "sig-0300"; the two have to be changed
  // together.
  mesh->removeMeshSubDeviceWithGatewayId("gw-1", "sig-0300", removed.done(), removed.failure());
  ASSERT_TRUE(removed.wait());
  EXPECT_EQ(removed.successes(), 1);
  testbed::waitForCoreCacheWrites();
  EXPECT_FALSE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("sig-0300"));
}

TEST_F(MeshCloudServiceTest, RegistryProductLookUpAndAMissingBusinessImplementation) {
  world.addProduct("p-9", Value{{"id", "p-9"}, {"name", "Lamp"}});
  Outcome found;
  VanyxSmartBleMeshSIGMesh::getUnActiceDeviceInfo("p-9", "", found.success(), found.failure());
  ASSERT_TRUE(found.wait());
  EXPECT_EQ(found.value(), (Value{{"id", "p-9"}, {"name", "Lamp"}}));
  Outcome empty;
  VanyxSmartBleMeshSIGMesh::getUnActiceDeviceInfo("", "", empty.success(), empty.failure());
  ASSERT_TRUE(empty.wait());
  const auto lookups = callsTo("vanyx.m.product.info.get");
  ASSERT_EQ(lookups.size(), 2u);
  EXPECT_EQ(lookups[0].postData, (Value{{"productId", "p-9"}}));
  // An empty product id does not stop the look-up: the request still goes out, with "productId"
  // left out. Only the end of that call is awaited, not whether it succeeded.
  EXPECT_EQ(lookups[1].postData, Value::object());

  VanyxSmartSIGMeshConfig::sharedInstance().setBusinessImpl(nullptr);
  VanyxSmartBleMesh::sharedInstance();  // made already: installs nothing again
  auto mesh = VanyxSmartBleMesh::bleMeshWithMeshId("m-1", 1);
  Outcome refused;
  mesh->getMultiNodeAddressFromServerWithNumber(2, refused.success(), refused.failure());
  // There is no wait before this check, so the refusal has to arrive before the call returns.
  ASSERT_EQ(refused.failures(), 1);
  EXPECT_EQ(refused.error()->code, 1501);
}

}  // namespace
}  // namespace vanyx::mesh_test
