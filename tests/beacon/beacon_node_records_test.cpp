// The phone's node records per home against the HTTPS test cloud, and the sealed local store they are kept
// in: allocation, a new process continuing the serial, failures answered as errors and retried, one cloud
// call for concurrent queries, names per user and region.
#include <gtest/gtest.h>

#include <future>

#include "account/smart_user.h"
#include "beacon/command/beacon_frame_utils.h"
#include "beacon/peripheral_manager/b_local_encryption.h"
#include "beacon/peripheral_manager/b_node_sn_config.h"
#include "foundation/user_default.h"
#include "platform/http/http_session.h"
#include "testbed/cloud/world_beacons.h"
#include "testbed/cloud/world_users.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

using testbed::WorldBeacons;

class BeaconNodeRecordsTest : public ::testing::Test {
 protected:
  struct Answer {
    std::shared_ptr<VanyxBNodeSnModel> record;
    std::optional<VanyxError> error;
  };

  void SetUp() override {
    for (auto [email, uid, region] : {std::tuple{"ann@example.org", "eu1600000000000annuid", "EU"},
                                      std::tuple{"bob@example.org", "eu1600000000000bobuid", "EU"},
                                      std::tuple{"ann.az@example.org", "az1600000000000annuid", "AZ"}}) {
      testbed::WorldUsers::User user;
      user.email = email;
      user.password = "secret password";
      user.uid = uid;
      user.domain = testbed::WorldUsers::domainFor(fixture.cloud(), "127.0.0.1", region);
      users.addUser(user);
    }
    fixture.startSdk();
    ASSERT_EQ(signIn("ann@example.org"), std::nullopt);
  }
  void TearDown() override {
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    testbed::drainMainQueue();
  }

  std::optional<VanyxError> signIn(const std::string& email) {
    auto outcome = std::make_shared<std::promise<std::optional<VanyxError>>>();
    VanyxSmartUser::sharedInstance().loginByEmail(
        "49", email, "secret password", [outcome] { outcome->set_value(std::nullopt); },
        [outcome](const VanyxError& error) { outcome->set_value(error); });
    auto future = outcome->get_future();
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return VanyxError{};
    testbed::drainMainQueue();
    return future.get();
  }

  // One query, waited for (bounded); also checks that it answers exactly once.
  Answer query(VanyxBNodeSnConfig& config, int64_t homeId) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    config.queryNodeWithHomeId(homeId, [promise, calls](auto record, auto error) {
      if (calls->fetch_add(1) == 0) promise->set_value({record, error});
    });
    auto future = promise->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    testbed::drainMainQueue();
    EXPECT_EQ(calls->load(), 1);
    return future.get();
  }

  testbed::SdkFixture fixture;
  testbed::WorldUsers users{fixture.cloud()};
  WorldBeacons beacons{fixture.cloud()};
};

TEST_F(BeaconNodeRecordsTest, TheCloudAllocatesTheNodeAndANewProcessContinuesTheSerial) {
  beacons.setNextNode(0x1A3);
  auto config = VanyxBNodeSnConfig::create();
  auto answer = query(*config, 42);
  ASSERT_FALSE(answer.error);
  ASSERT_TRUE(answer.record);
  EXPECT_EQ(answer.record->nodeId, "1A3");
  EXPECT_EQ(answer.record->meshId, beacons.meshId(42));
  EXPECT_EQ(answer.record->beaconKey, beacons.beaconKey(42));
  ASSERT_EQ(fixture.cloud().callsTo(WorldBeacons::kMeshCreateApi).size(), 1u);
  EXPECT_EQ(fixture.cloud().callsTo(WorldBeacons::kMeshCreateApi)[0].query.at("gid"), "42");
  EXPECT_EQ(answer.record->sn(), 1u);
  EXPECT_EQ(answer.record->sn(), 2u);
  EXPECT_EQ(query(*config, 42).record, answer.record) << "cached";

  // A new process: the store gives the record back with the serial where it stopped.
  auto next = VanyxBNodeSnConfig::create();
  auto restored = query(*next, 42);
  ASSERT_TRUE(restored.record);
  EXPECT_EQ(restored.record->nodeId, "1A3");
  EXPECT_EQ(restored.record->sn(), 3u);
  EXPECT_EQ(fixture.cloud().callsTo(WorldBeacons::kMeshCreateApi).size(), 1u);
  EXPECT_EQ(fixture.cloud().callsTo(WorldBeacons::kNodeAllocApi).size(), 1u);

  restored.record->setSn(65535);
  EXPECT_EQ(restored.record->sn(), 0u) << "the 16-bit serial wraps";
}

TEST_F(BeaconNodeRecordsTest, ACloudFailureIsAnErrorAndTheNextQueryAsksAgain) {
  auto config = VanyxBNodeSnConfig::create();
  for (const char* api : {WorldBeacons::kMeshCreateApi, WorldBeacons::kNodeAllocApi}) {
    SCOPED_TRACE(api);
    beacons.failApi(api, "SERVICE_BUSY");
    auto failed = query(*config, 43);
    ASSERT_TRUE(failed.error);
    ASSERT_TRUE(failed.record);
    EXPECT_EQ(failed.record->nodeId, "00") << "a bare record for the reader that needs only the mesh id";
    EXPECT_EQ(config->getNodeSnModelWithHomeId(43), nullptr);
    beacons.failApi(api, std::nullopt);
  }
  const size_t before = fixture.cloud().callsTo(WorldBeacons::kMeshCreateApi).size();
  auto retried = query(*config, 43);
  EXPECT_FALSE(retried.error);
  EXPECT_NE(retried.record->nodeId, "00");
  EXPECT_EQ(fixture.cloud().callsTo(WorldBeacons::kMeshCreateApi).size(), before + 1);
}

TEST_F(BeaconNodeRecordsTest, TwoQueriesForAnUncachedHomeShareOneCloudCall) {
  auto config = VanyxBNodeSnConfig::create();
  fixture.cloud().hold(WorldBeacons::kMeshCreateApi);
  auto a = std::make_shared<std::promise<std::shared_ptr<VanyxBNodeSnModel>>>();
  auto b = std::make_shared<std::promise<std::shared_ptr<VanyxBNodeSnModel>>>();
  config->queryNodeWithHomeId(44, [a](auto record, auto) { a->set_value(record); });
  config->queryNodeWithHomeId(44, [b](auto record, auto) { b->set_value(record); });
  ASSERT_TRUE(testbed::waitUntil([&] { return fixture.cloud().callsTo(WorldBeacons::kMeshCreateApi).size() == 1; }));
  fixture.cloud().releaseHeld();
  auto fa = a->get_future(), fb = b->get_future();
  ASSERT_EQ(fa.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(fb.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(fa.get(), fb.get()) << "both callers send under the one node id the cloud allocated";
  EXPECT_EQ(fixture.cloud().callsTo(WorldBeacons::kMeshCreateApi).size(), 1u);
  EXPECT_EQ(fixture.cloud().callsTo(WorldBeacons::kNodeAllocApi).size(), 1u);
}

TEST_F(BeaconNodeRecordsTest, AHomeIdOfZeroOrLessIsRefusedWithoutACloudCall) {
  auto config = VanyxBNodeSnConfig::create();
  for (int64_t home : {int64_t{0}, int64_t{-5}}) {
    auto answer = query(*config, home);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code, VanyxBeaconErrorInvalidParameter);
    EXPECT_EQ(answer.record, nullptr);
  }
  EXPECT_TRUE(fixture.cloud().callsTo(WorldBeacons::kMeshCreateApi).empty());
}

TEST_F(BeaconNodeRecordsTest, TheStoreKeepsEntriesPerUserAndRegionAndReadsForeignEntriesAsAbsent) {
  const Value entry = Value{{"homeId", 9}, {"nodeId", "12"}};
  VanyxBLocalEncryption::saveLocalEncryptionUserDefalutData(entry, "beaconMeshId-9");
  EXPECT_EQ(VanyxBLocalEncryption::userDefaultKey("beaconMeshId-9"), "beaconMeshId-9_eu1600000000000annuid_EU");
  EXPECT_EQ(VanyxBLocalEncryption::getLocalEncryptionUserDefalutData("beaconMeshId-9"), entry);
  // Sealed, not in the clear.
  const Value stored = VanyxSDKUserDefault::vanyxsdk_getUserDefault("beaconMeshId-9_eu1600000000000annuid_EU");
  ASSERT_TRUE(stored.is_string());
  EXPECT_EQ(stored.get<std::string>().find("nodeId"), std::string::npos);
  // The BLE store reads the same entries.
  EXPECT_EQ(VanyxBLELocalEncryption::getLocalEncryptionUserDefalutData("beaconMeshId-9"), entry);

  // Entries in another form, or copied under another name, read as absent.
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value("not sealed"), "beaconMeshId-8_eu1600000000000annuid_EU");
  EXPECT_EQ(VanyxBLocalEncryption::getLocalEncryptionUserDefalutData("beaconMeshId-8"), std::nullopt);
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(stored, "beaconMeshId-7_eu1600000000000annuid_EU");
  EXPECT_EQ(VanyxBLocalEncryption::getLocalEncryptionUserDefalutData("beaconMeshId-7"), std::nullopt);

  for (const char* other : {"bob@example.org", "ann.az@example.org"}) {
    SCOPED_TRACE(other);
    ASSERT_EQ(signIn(other), std::nullopt);
    EXPECT_EQ(VanyxBLocalEncryption::getLocalEncryptionUserDefalutData("beaconMeshId-9"), std::nullopt);
  }
}

}  // namespace
}  // namespace vanyx
