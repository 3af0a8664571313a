// The home manager against the test cloud: the list fills the home cache and is stored sealed, adds and
// sorts change the cache, and the delegate hears of homes entering and leaving it.
#include "home/api/home_manager.h"

#include <future>

#include <gtest/gtest.h>

#include "account/smart_user.h"
#include "foundation/atomic_file.h"
#include "foundation/sdk_file.h"
#include "home_test_support.h"
#include "testbed/cloud/world_homes.h"
#include "testbed/cloud/world_users.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

class RecordingManagerDelegate : public VanyxSmartHomeManagerDelegate {
 public:
  void homeManagerDidAddHome(VanyxSmartHomeManager&, const VanyxHomeModelPtr& home) override {
    events.push_back("add " + (home ? std::to_string(home->homeId()) : std::string("none")));
  }
  void homeManagerDidRemoveHome(VanyxSmartHomeManager&, int64_t homeId) override {
    events.push_back("remove " + std::to_string(homeId));
  }
  void homeManagerDidRemoveHomeWithModel(VanyxSmartHomeManager&, int64_t homeId, const VanyxHomeModelPtr& home) override {
    events.push_back("removeWithModel " + std::to_string(homeId) + " " + (home ? home->name() : std::string("none")));
  }
  std::vector<std::string> events;  // main queue only
};

class HomeManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.startSdk();
    testbed::WorldUsers::User bob;
    bob.email = "bob@example.org";
    bob.password = "pw";
    bob.uid = "eu1700000000000bob00";
    users.addUser(bob);
    std::promise<bool> signedIn;
    VanyxSmartUser::sharedInstance().loginByEmail(
        "49", bob.email, bob.password, [&] { signedIn.set_value(true); },
        [&](const VanyxError&) { signedIn.set_value(false); });
    ASSERT_TRUE(signedIn.get_future().get());
    settle();
    homes.addHome({{"gid", 7001}, {"name", "Flat"}, {"displayOrder", 1}, {"role", 2}, {"dealStatus", 1}});
    homes.addHome({{"gid", 7002}, {"name", "Cabin"}, {"displayOrder", 0}, {"role", 0}});
    manager->setDelegate(delegate);
  }
  void TearDown() override { settle(); }
  void settle() {
    cache.serialQueue()->sync([] {});
    testbed::drainMainQueue();
  }

  std::vector<VanyxHomeModelPtr> fetchList() {
    std::promise<std::vector<VanyxHomeModelPtr>> done;
    manager->getHomeListWithSuccess([&](const auto& list) { done.set_value(list); },
                                    [&](const VanyxError& e) { ADD_FAILURE() << e.message; done.set_value({}); });
    auto list = done.get_future().get();
    settle();
    return list;
  }

  static std::vector<int64_t> idsOf(const std::vector<VanyxHomeModelPtr>& list) {
    std::vector<int64_t> out;
    for (const auto& home : list) out.push_back(home->homeId());
    return out;
  }

  testbed::SdkFixture fixture;
  testbed::WorldUsers users{fixture.cloud()};
  testbed::WorldHomes homes{fixture.cloud()};
  VanyxHomeCacheService& cache = VanyxHomeCacheService::sharedInstance();
  std::shared_ptr<VanyxSmartHomeManager> manager = VanyxSmartHomeManager::create();
  std::shared_ptr<RecordingManagerDelegate> delegate = std::make_shared<RecordingManagerDelegate>();
};

TEST_F(HomeManagerTest, TheListFillsTheCacheInDisplayOrderAndIsStoredSealed) {
  auto list = fetchList();
  EXPECT_EQ(idsOf(list), (std::vector<int64_t>{7001, 7002}));  // as the cloud answered
  EXPECT_EQ(idsOf(manager->homes()), (std::vector<int64_t>{7002, 7001}));
  EXPECT_EQ(manager->homes()[1]->name(), "Flat");

  const auto path = VanyxSDKFile::sharedInstance().vanyxsdk_getAtDocumentPath(kHomeListPath);
  ASSERT_TRUE(testbed::waitUntil([&] { return std::filesystem::exists(path); }));
  auto stored = vanyxsdk_readFile(path);
  ASSERT_TRUE(stored);
  const std::string text(stored->begin(), stored->end());
  EXPECT_EQ(text.find("Flat"), std::string::npos) << "the list is stored encrypted";
}

TEST_F(HomeManagerTest, AFailedFetchLeavesTheCacheAsItWas) {
  fetchList();
  homes.failApi("m.wenra.group.location.list");
  std::promise<VanyxError> failed;
  manager->getHomeListWithSuccess([&](const auto&) { ADD_FAILURE() << "success on a failed call"; },
                                  [&](const VanyxError& e) { failed.set_value(e); });
  EXPECT_FALSE(failed.get_future().get().domain.empty());
  settle();
  EXPECT_EQ(manager->homes().size(), 2u);
}

TEST_F(HomeManagerTest, AddingAHomeReachesTheDelegateOnceAndSortingDropsUnlistedHomes) {
  fetchList();
  std::promise<int64_t> added;
  manager->addHomeWithName("Studio", "Berlin", Value::array(), 52.5, 13.4, [&](int64_t id) { added.set_value(id); },
                           [&](const VanyxError& e) { ADD_FAILURE() << e.message; added.set_value(0); });
  const int64_t studio = added.get_future().get();
  ASSERT_GT(studio, 7002);
  settle();
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"add " + std::to_string(studio)}));
  auto record = cache.getHomeInfoWithHomeId(studio);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name(), "Studio");
  EXPECT_EQ(record->dealStatus(), 2u);

  // Flat first, then Studio; Cabin is left out of the request and so of the answer.
  std::promise<void> sorted;
  manager->sortHomeList({cache.getHomeInfoWithHomeId(7001), record}, [&] { sorted.set_value(); },
                        [&](const VanyxError& e) { ADD_FAILURE() << e.message; sorted.set_value(); });
  sorted.get_future().get();
  settle();
  EXPECT_EQ(idsOf(manager->homes()), (std::vector<int64_t>{7001, studio}));
}

TEST_F(HomeManagerTest, AcceptingAnInvitationMarksTheHomeDeclineLeavesIt) {
  fetchList();
  for (bool accept : {false, true}) {
    std::promise<bool> answered;
    manager->joinFamilyWithHomeId(7001, accept, [&](bool ok) { answered.set_value(ok); },
                                  [&](const VanyxError& e) { ADD_FAILURE() << e.message; answered.set_value(false); });
    EXPECT_TRUE(answered.get_future().get());
    settle();
    EXPECT_EQ(cache.getHomeInfoWithHomeId(7001)->dealStatus(), accept ? 2u : 1u) << "accept " << accept;
  }
}

TEST_F(HomeManagerTest, ARemovedHomeReachesBothDelegateCallsInOrder) {
  fetchList();
  cache.updateDeviceList({}, 7002);  // the home's lists are cached, so it is removed, not just refreshed
  cache.removeHome(7002);
  settle();
  testbed::drainMainQueue();
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"remove 7002", "removeWithModel 7002 Cabin"}));
  EXPECT_EQ(idsOf(manager->homes()), (std::vector<int64_t>{7001}));
}

}  // namespace
}  // namespace vanyx
