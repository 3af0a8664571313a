/*
 * Checks that cached scenes belong to the account that saved them. One user fills the memory, the
 * disk and the older service, signs out and signs in again, and then a second user signs in on the
 * same data directory. Signing out has to empty the memory but keep the files for the same user's
 * return, while another user's sign-in has to remove them. The caches react to account notices
 * through queued work, so each sign-in and sign-out waits for the queues before anything is
 * checked.
 */
#include <gtest/gtest.h>

#include <future>

#include "account/smart_user.h"
#include "foundation/dispatch.h"
#include "scene/cache/scene_cache_manager.h"
#include "scene/cache/smart_scene_cache_service.h"
#include "scene/model/scene_model.h"
#include "testbed/cloud/world_users.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

// Both users work with the same home id, so a different result can come only from the change of
// user.
constexpr int64_t kUserCacheHome = 31;

class SceneCacheUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.startSdk();
    for (auto [email, uid] : {std::pair{"carol@example.org", "eu1700000000000carol"},
                              std::pair{"dave@example.org", "eu1700000000000dave0"}}) {
      testbed::WorldUsers::User user;
      user.email = email;
      user.password = "pw";
      user.uid = uid;
      users.addUser(user);
    }
  }
  void TearDown() override { cache().resetForTesting(); }
  static VanyxSceneCacheManager& cache() { return VanyxSceneCacheManager::sharedInstance(); }

  // Blocks until one of the two callbacks has run, which also keeps the local promise alive for
  // them. It returns void because ASSERT_TRUE can be used only in such functions.
  static void signIn(const std::string& email) {
    std::promise<bool> done;
    VanyxSmartUser::sharedInstance().loginByEmail("49", email, "pw", [&] { done.set_value(true); },
                                                  [&](const VanyxError&) { done.set_value(false); });
    ASSERT_TRUE(done.get_future().get());
    settle();
  }
  // Success and failure both complete the promise, so an error from the sign-out does not block
  // the test.
  static void signOut() {
    std::promise<void> done;
    VanyxSmartUser::sharedInstance().loginOut([&] { done.set_value(); }, [&](const VanyxError&) { done.set_value(); });
    done.get_future().get();
    settle();
  }
  // Lets the sign-in and sign-out notices and the file work they queue run.
  static void settle() {
    // The main queue comes first because the notices run there and queue the file work that the
    // second step waits for.
    testbed::drainMainQueue();
    cache().ioQueue()->sync([] {});
  }
  static Value memoryIds() {
    Value ids = Value::array();
    for (const auto& s : cache().memoryCache().sceneListWihtHomeID(kUserCacheHome)) ids.push_back(s->sceneId());
    return ids;
  }

  // Must be declared before users, which is built from this fixture's cloud.
  testbed::SdkFixture fixture;
  testbed::WorldUsers users{fixture.cloud()};
};

TEST_F(SceneCacheUserTest, ListsBelongToTheUserWhoWroteThem) {
  signIn("carol@example.org");
  Value raw{Value{{"id", "s1"}}, Value{{"id", "s2"}}};
  cache().saveSceneDataWithOriginalData(raw, vanyxsdk_sceneListFromJSON(raw), kUserCacheHome, nullptr);
  cache().saveRecommendSceneMap(Value{{"d1", {{"id", "r1"}}}}, kUserCacheHome, nullptr);
  auto& legacy = VanyxSmartSceneCacheService::sharedInstance();
  legacy.updateSceneList(vanyxsdk_sceneListFromJSON(raw));
  settle();
  EXPECT_EQ(memoryIds(), (Value{"s1", "s2"}));

  signOut();
  // Nothing is written between the sign-out and this check, so the notice alone must have emptied
  // the memory.
  EXPECT_EQ(memoryIds(), Value::array());
  EXPECT_FALSE(cache().sceneModelWithSceneID("s1"));
  EXPECT_FALSE(cache().recommendSceneListFromMemoryWithHomeID(kUserCacheHome));
  EXPECT_FALSE(legacy.getSceneModelWithSceneId("s1"));

  // The same user again reads the disk cache.
  signIn("carol@example.org");
  auto list = cache().sceneListWithHomeID(kUserCacheHome);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  EXPECT_EQ(cache().recommendSceneListWithHomeID(kUserCacheHome).size(), 1u);
  signOut();

  // Another user on the same data directory reads none of it, and the files are gone.
  signIn("dave@example.org");
  EXPECT_FALSE(cache().sceneListWithHomeID(kUserCacheHome));
  EXPECT_TRUE(cache().recommendSceneListWithHomeID(kUserCacheHome).empty());
  EXPECT_FALSE(legacy.loadSceneListFromDiskWithHomeId(kUserCacheHome));
  // Asks for the entry itself, since a file that merely could not be read would also give no list.
  EXPECT_FALSE(cache().diskCache().containsDataForKey(cache().sceneKey()));
}

}  // namespace
}  // namespace vanyx
