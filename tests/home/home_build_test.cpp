#include <atomic>
#include <future>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "account/smart_user.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/dp/vanyx_model.h"
#include "home/api/smart_home.h"
#include "home/build/home_service.h"
#include "home_test_support.h"
#include "testbed/cloud/world_homes.h"
#include "testbed/cloud/world_users.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

using Ids = std::vector<std::string>;
constexpr int64_t kHome = 4100;
constexpr const char* kBatch = "vanyx.m.api.batch.invoke";

// The outcome of one build: which block ran, how often.
struct BuildOutcome {
  std::atomic<int> successes{0};
  std::atomic<int> failures{0};
  std::mutex m;
  std::optional<VanyxError> error;
  VanyxHomeModelPtr builtHome;
  VanyxSuccessHandler success() {
    return [this] { ++successes; };
  }
  // The home object's form: success hands over the cached home record.
  VanyxSmartHome::HomeModelSuccess homeSuccess() {
    return [this](const VanyxHomeModelPtr& home) {
      std::lock_guard l(m);
      builtHome = home;
      ++successes;
    };
  }
  VanyxFailureError failure() {
    return [this](const VanyxError& e) {
      std::lock_guard l(m);
      error = e;
      ++failures;
    };
  }
  bool wait() {
    return testbed::waitUntil([&] { return successes + failures > 0; });
  }
};

class HomeBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.startSdk();
    testbed::WorldUsers::User alice;
    alice.email = "alice@example.org";
    alice.password = "pw";
    alice.uid = "eu1700000000000alice";
    users.addUser(alice);
    std::promise<bool> signedIn;
    VanyxSmartUser::sharedInstance().loginByEmail(
        "49", alice.email, alice.password, [&] { signedIn.set_value(true); },
        [&](const VanyxError&) { signedIn.set_value(false); });
    ASSERT_TRUE(signedIn.get_future().get());
    settle();
    cache.hooks().subscribeToTopic = [this](const std::string& topic, const Value&) {
      std::lock_guard l(m);
      topics.push_back(topic);
    };
    fillWorld();
  }
  void TearDown() override { settle(); }

  void settle() {
    cache.serialQueue()->sync([] {});
    cache.serialQueue()->sync([] {});
    testbed::drainMainQueue();
  }

  // A home with two rooms, two lights (one in a room), a shared light, a group, a vendor mesh and a sort list.
  void fillWorld() {
    homes.addHome({{"gid", kHome}, {"name", "Alice's flat"}, {"role", 2}});
    homes.addRoom(kHome, {{"id", 501}, {"name", "Kitchen"}, {"displayOrder", 1}});
    homes.addRoom(kHome, {{"id", 502}, {"name", "Hall"}, {"displayOrder", 0}});
    homes.addProduct(testbed::WorldHomes::sampleProduct("prodLight"));
    homes.addDevice(kHome, testbed::WorldHomes::sampleDevice("light1", "prodLight"));
    homes.addDevice(kHome, testbed::WorldHomes::sampleDevice("light2", "prodLight"));
    homes.addSharedDevice(testbed::WorldHomes::sampleDevice("friendLight", "prodLight"));
    homes.addGroup(kHome, {{"id", 9001}, {"name", "All"}, {"productId", "prodLight"}, {"localKey", "gk"}, {"pv", 2.2}});
    homes.setMeshes(kHome, {{"mesh", {{{"meshId", "mesh01"}, {"localKey", "mk"}, {"pv", "2.2"}}}}});
    homes.setSortList(kHome, {{{"bizId", "light1"}, {"bizType", 6}, {"roomId", 501}, {"displayOrder", 1}, {"homeDisplayOrder", 3}},
                              {{"bizId", "light2"}, {"bizType", 6}, {"roomId", 0}, {"displayOrder", 2}, {"homeDisplayOrder", 4}}});
    homes.setRelations(kHome, {{"5", {{{"id", 9001}, {"children", {{"6", {{{"id", "light1"}}, {{"id", "light2"}}}}}}}}}});
    homes.addDeviceExt(kHome, {{"devId", "light1"}, {"otaUpgradeStatus", 0}});
  }

  // The names of the members of the n-th batch call.
  std::vector<std::string> batchMembers(size_t index) {
    auto calls = fixture.cloud().callsTo(kBatch);
    std::vector<std::string> names;
    if (index >= calls.size()) return names;
    for (const auto& api : calls[index].postData["apis"]) names.push_back(api["a"].get<std::string>());
    return names;
  }

  std::vector<std::string> subscribed() {
    std::lock_guard l(m);
    return topics;
  }

  testbed::SdkFixture fixture;
  testbed::WorldUsers users{fixture.cloud()};
  testbed::WorldHomes homes{fixture.cloud()};
  VanyxHomeCacheService& cache = VanyxHomeCacheService::sharedInstance();
  VanyxCoreCacheService& core = VanyxCoreCacheService::sharedInstance();
  std::mutex m;
  std::vector<std::string> topics;
};

TEST_F(HomeBuildTest, OpeningAHomeFillsTheCachesAndSubscribesItsTopics) {
  auto home = VanyxSmartHome::homeWithHomeId(kHome);
  BuildOutcome outcome;
  home->getHomeDataWithSuccess(outcome.homeSuccess(), outcome.failure());
  ASSERT_TRUE(outcome.wait());
  settle();
  EXPECT_EQ(outcome.successes, 1);
  EXPECT_EQ(outcome.failures, 0);
  // Stage 1 (eight calls for a home without a custom role), then stage 2 (three calls).
  auto stage1 = batchMembers(0);
  EXPECT_EQ(stage1.size(), 8u);
  EXPECT_EQ(std::count(stage1.begin(), stage1.end(), "halvine.m.my.rule.device.list"), 0);
  EXPECT_EQ(batchMembers(1).size(), 3u);
  EXPECT_EQ(fixture.cloud().callsTo(kBatch)[1].query.at("uid"), "eu1700000000000alice");

  EXPECT_EQ(home->homeModel()->name(), "Alice's flat");
  ASSERT_TRUE(outcome.builtHome);
  EXPECT_EQ(outcome.builtHome->name(), "Alice's flat");  // success hands over the cached record
  auto rooms = home->roomList();
  ASSERT_EQ(rooms.size(), 2u);
  EXPECT_EQ(rooms[0]->name(), "Hall");  // ascending display order
  EXPECT_EQ(hometest::ids(home->deviceList()).size(), 2u);
  EXPECT_EQ(hometest::ids(cache.getDeviceListWithRoomId(501)), Ids{"light1"});
  EXPECT_EQ(core.getDeviceInfoWithDevId("light2")->homeDisplayOrder(), 4);
  EXPECT_EQ(core.getDeviceInfoWithDevId("light1")->localKey(), "0123456789abcdef");
  EXPECT_EQ(hometest::groupIds(home->groupList()), Ids{"9001"});
  EXPECT_EQ(hometest::ids(core.getDeviceListWithGroupId(9001)), (Ids{"light1", "light2"}));  // stage 2 relations
  EXPECT_EQ(hometest::ids(home->sharedDeviceList()), Ids{"friendLight"});
  ASSERT_TRUE(home->meshModel());
  EXPECT_EQ(home->meshModel()->meshId(), "mesh01");
  ASSERT_TRUE(home->deviceOtaList());
  EXPECT_EQ(home->deviceOtaList()->size(), 1u);

  auto seen = subscribed();
  // (The shared light of nobody's home is subscribed by the share update itself.)
  for (const char* topic : {"m/ug/4100", "m/dg/9001", "smart/mb/in/light1", "smart/mb/in/light2", "smart/mb/in/mesh01"}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), topic), seen.end()) << topic;
  }
  // The build is saved, debounced.
  EXPECT_TRUE(testbed::waitUntil([&] { return cache.snapshotWriteCount() >= 1; }, std::chrono::seconds(10)));
}

TEST_F(HomeBuildTest, ACustomRoleAsksForRuleDevicesInFrontOfTheList) {
  homes.addRuleDevice(testbed::WorldHomes::sampleDevice("ruleLight", "prodLight"));
  homes.addRuleDevice(testbed::WorldHomes::sampleDevice("light1", "prodLight"));
  cache.updateHomeInfo(VanyxSmartHomeModel::modelWithJSON({{"gid", kHome}, {"role", -1}}));
  BuildOutcome outcome;
  auto service = std::make_shared<VanyxHomeService>();
  service->startStage1WithHomeID(kHome, outcome.success(), outcome.failure());
  ASSERT_TRUE(outcome.wait());
  settle();
  EXPECT_EQ(outcome.successes, 1);
  auto stage1 = batchMembers(0);
  ASSERT_EQ(stage1.size(), 9u);
  EXPECT_EQ(stage1[3], "halvine.m.my.rule.device.list");
  EXPECT_EQ(cache.homeDeviceIds(kHome), (Ids{"ruleLight", "light1", "light2"}));
}

TEST_F(HomeBuildTest, AnswersInAnotherOrderAreAppliedInTableOrder) {
  fixture.cloud().setBatchAnswerOrder([](Value& items) { std::reverse(items.begin(), items.end()); });
  BuildOutcome outcome;
  auto service = std::make_shared<VanyxHomeService>();
  service->startStage1WithHomeID(kHome, outcome.success(), outcome.failure());
  ASSERT_TRUE(outcome.wait());
  settle();
  EXPECT_EQ(outcome.successes, 1);
  // The sort list (answered first) came after the devices; shared devices after the products.
  EXPECT_EQ(core.getDeviceInfoWithDevId("light1")->homeDisplayOrder(), 3);
  EXPECT_EQ(core.getDeviceInfoWithDevId("light1")->roomId(), 501);
  ASSERT_TRUE(core.getDeviceInfoWithDevId("friendLight"));
  EXPECT_TRUE(core.getDeviceInfoWithDevId("friendLight")->isShare() ||
              !VanyxSmartHome::homeWithHomeId(kHome)->sharedDeviceList().empty());
}

TEST_F(HomeBuildTest, AKernelFailureFailsTheBuildButTheRestIsApplied) {
  homes.failApi("m.wenra.my.group.device.sort.list");
  homes.failApi("m.wenra.my.group.mesh.list");  // not a kernel call: skipped silently
  hometest::NoteRecorder notes({"kNotificationGatewayListRefreshedFailed"});
  auto home = VanyxSmartHome::homeWithHomeId(kHome);
  BuildOutcome outcome;
  home->getHomeDataWithSuccess(outcome.homeSuccess(), outcome.failure());
  ASSERT_TRUE(outcome.wait());
  settle();
  EXPECT_EQ(outcome.successes, 0);
  EXPECT_EQ(outcome.failures, 1);
  EXPECT_EQ(outcome.error->failureReason(), "SERVICE_BUSY");
  EXPECT_EQ(notes.take().size(), 1u);
  EXPECT_EQ(home->deviceList().size(), 2u);
  EXPECT_EQ(home->homeModel()->name(), "Alice's flat");
  EXPECT_EQ(home->meshModel(), nullptr);
  EXPECT_EQ(fixture.cloud().callsTo(kBatch).size(), 1u);  // no stage 2
  EXPECT_TRUE(subscribed().empty());  // topics are subscribed only after a good stage 1
}

TEST_F(HomeBuildTest, AFailedStageTwoRequestStillEndsInSuccess) {
  BuildOutcome sequential;
  auto home = VanyxSmartHome::homeWithHomeId(kHome);
  // Stage 2 is a batch of its own: refusing its first member's answer shape fails the whole request.
  fixture.cloud().setBatchAnswerOrder([](Value& items) {
    if (items.size() == 3) items = Value::object();  // not an array: the request fails
  });
  home->getHomeDataWithSuccess(sequential.homeSuccess(), sequential.failure());
  ASSERT_TRUE(sequential.wait());
  settle();
  EXPECT_EQ(sequential.successes, 1);
  EXPECT_EQ(sequential.failures, 0);
  BuildOutcome parallel;
  home->homeService()->startAllWithHomeID(kHome, parallel.success(), parallel.failure());
  ASSERT_TRUE(parallel.wait());
  settle();
  EXPECT_EQ(parallel.successes, 1);
  EXPECT_EQ(parallel.failures, 0);
  EXPECT_EQ(home->deviceList().size(), 2u);
}

struct DpDelegate : VanyxSmartHomeDelegate {
  std::mutex m;
  std::vector<std::string> reports;
  void homeDeviceDpsUpdate(VanyxSmartHome&, const VanyxDeviceModelPtr& device, const Value& dps) override {
    std::lock_guard l(m);
    reports.push_back(device->devId() + " " + dps.dump());
  }
  std::vector<std::string> take() {
    std::lock_guard l(m);
    return reports;
  }
};

TEST_F(HomeBuildTest, TwoHomeObjectsBothReceiveADpReport) {
  auto first = VanyxSmartHome::homeWithHomeId(kHome);
  BuildOutcome outcome;
  first->getHomeDataWithSuccess(outcome.homeSuccess(), outcome.failure());
  ASSERT_TRUE(outcome.wait());
  settle();
  auto second = VanyxSmartHome::homeWithHomeId(kHome);
  auto elsewhere = VanyxSmartHome::homeWithHomeId(kHome + 1);
  auto a = std::make_shared<DpDelegate>();
  auto b = std::make_shared<DpDelegate>();
  auto c = std::make_shared<DpDelegate>();
  first->setDelegate(a);
  second->setDelegate(b);
  elsewhere->setDelegate(c);
  VanyxDeviceCacheService::sharedInstance().updateDpsFromCloud("light1", {{"20", false}}, Value::object());
  testbed::drainMainQueue();
  EXPECT_EQ(a->take(), Ids{R"(light1 {"20":false})"});
  EXPECT_EQ(b->take(), Ids{R"(light1 {"20":false})"});
  EXPECT_TRUE(c->take().empty());  // another home's object hears nothing of it
  // A shared device reaches every home object.
  VanyxDeviceCacheService::sharedInstance().updateDpsFromCloud("friendLight", {{"20", false}}, Value::object());
  testbed::drainMainQueue();
  EXPECT_EQ(c->take(), Ids{R"(friendLight {"20":false})"});
}

// A device whose channel plan says it speaks the capability model.
Value capabilityDevice(const std::string& devId, const std::string& productId, const std::string& productVer) {
  Value device = testbed::WorldHomes::sampleDevice(devId, productId, productVer);
  device["communication"]["dataModel"] = 2;
  return device;
}

TEST_F(HomeBuildTest, CapabilityModelsAreFetchedOncePerProductVersionAfterStageTwo) {
  for (const char* version : {"1.0.0", "2.0.0"}) homes.addProduct(testbed::WorldHomes::sampleProduct("prodCap", version));
  homes.addProduct(testbed::WorldHomes::sampleProduct("prodKnown"));
  homes.addDevice(kHome, capabilityDevice("cap1", "prodCap", "1.0.0"));
  homes.addDevice(kHome, capabilityDevice("cap2", "prodCap", "1.0.0"));
  homes.addDevice(kHome, capabilityDevice("cap3", "prodCap", "2.0.0"));
  homes.addDevice(kHome, capabilityDevice("known", "prodKnown", "1.0.0"));
  auto known = std::make_shared<VanyxSmartVanyxModel>();
  known->setProductId("prodKnown");
  known->setProductVersion("1.0.0");
  core.addVanyxModel(known);
  // Version 1.0.0's answer names its product; 2.0.0's does not and is stored under the version asked for.
  fixture.cloud().on("vanyx.m.product.vanyx.model", "1.0", [](const testbed::CloudCall& call) {
    Value model = {{"modelId", "model-" + call.postData["productVersion"].get<std::string>()}, {"services", Value::array()}};
    if (call.postData["productVersion"] == "1.0.0") {
      model["productId"] = call.postData["productId"];
      model["productVersion"] = call.postData["productVersion"];
    }
    return testbed::CloudReply::ok(model);
  });

  auto home = VanyxSmartHome::homeWithHomeId(kHome);
  BuildOutcome first;
  home->getHomeDataWithSuccess(first.homeSuccess(), first.failure());
  ASSERT_TRUE(first.wait());
  ASSERT_TRUE(testbed::waitUntil([&] {
    return core.getVanyxModelWithProductId("prodCap", "1.0.0") && core.getVanyxModelWithProductId("prodCap", "2.0.0");
  }));
  settle();
  auto asked = [&] {
    std::multiset<std::string> keys;
    for (const auto& call : fixture.cloud().callsTo("vanyx.m.product.vanyx.model")) {
      keys.insert(call.postData["productId"].get<std::string>() + "_" + call.postData["productVersion"].get<std::string>());
    }
    return keys;
  };
  // Two devices share one product version; a cached model and devices without the capability model are not asked.
  EXPECT_EQ(asked(), (std::multiset<std::string>{"prodCap_1.0.0", "prodCap_2.0.0"}));
  EXPECT_EQ(core.getDeviceInfoWithDevId("cap3")->vanyxModel(), core.getVanyxModelWithProductId("prodCap", "2.0.0"));

  // Opening the home again finds every model cached: nothing more is asked.
  BuildOutcome second;
  home->getHomeDataWithSuccess(second.homeSuccess(), second.failure());
  ASSERT_TRUE(second.wait());
  settle();
  EXPECT_EQ(second.successes, 1);
  EXPECT_EQ(asked().size(), 2u);
}

}  // namespace
}  // namespace vanyx
