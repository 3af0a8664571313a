/*
 * Checks what the scene cache manager and the older cache service keep in memory, what they keep
 * on disk, and which of the two answers a call. Both work on the same list file, so several cases
 * write through one and read through the other. Writes run on the manager's io queue, and for that
 * reason the fixture saves a list and then waits before anything is read back. Results are reduced
 * to JSON ids, which lets one comparison cover content, order and the difference between no list
 * and an empty one. Later cases drop the memory, restart the SDK, damage the file or delete the
 * folder to show which source is left.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <fstream>
#include <thread>

#include "foundation/atomic_file.h"
#include "foundation/dispatch.h"
#include "foundation/sdk_file.h"
#include "scene/cache/scene_cache_manager.h"
#include "scene/cache/smart_scene_cache_service.h"
#include "scene/model/scene_model.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

Value cachedSceneJson(const std::string& id) { return Value{{"id", id}, {"name", "scene " + id}}; }

Value cachedRawList(std::initializer_list<const char*> ids) {
  Value list = Value::array();
  for (const char* id : ids) list.push_back(cachedSceneJson(id));
  return list;
}

// No list becomes a null Value and an empty list becomes an empty array. The two stay different in
// a comparison, which the queries for home 0 (empty) and for an unknown home (null) depend on.
Value cachedIds(const std::optional<VanyxSceneList>& list) {
  if (!list) return Value();
  Value ids = Value::array();
  for (const auto& scene : *list) ids.push_back(scene->sceneId());
  return ids;
}

// Keeps the map's keys and replaces each scene by its id, for example {"d1": "r1"}. As with lists,
// a missing map gives null and an empty map gives an empty object.
Value cachedMapIds(const std::optional<VanyxSceneRecommendMap>& map) {
  if (!map) return Value();
  Value ids = Value::object();
  for (const auto& [key, scene] : *map) ids[key] = scene->sceneId();
  return ids;
}

class SceneCacheManagerTest : public ::testing::Test {
 protected:
  // Runs before the fixture member is destroyed, so the shared manager is reset while the SDK set
  // up for this test still exists.
  void TearDown() override { cache().resetForTesting(); }
  static VanyxSceneCacheManager& cache() { return VanyxSceneCacheManager::sharedInstance(); }

  // Saves the list to memory and disk and waits for the write's completion.
  static void saveList(int64_t homeId, const Value& raw) {
    cache().saveSceneDataWithOriginalData(raw, vanyxsdk_sceneListFromJSON(raw), homeId, nullptr);
    waitForDisk();
  }
  // The empty block is run by sync after the work already queued, so the writes are through when
  // it returns. The main queue is drained second because that work may have posted callbacks
  // there.
  static void waitForDisk() {
    cache().ioQueue()->sync([] {});
    testbed::drainMainQueue();
  }
  // The path of the real list file, so that tests can damage it or check its folder without going
  // through the cache.
  static std::filesystem::path listFile() {
    return VanyxSDKFile::sharedInstance().vanyxsdk_getAtDocumentPath("scene/list313");
  }
  // The list a query answers, and whether it answered inside the call. An answer from the disk comes on the
  // main queue, which may run it before the call has returned: only the thread tells the two apart.
  static std::pair<Value, bool> query(int64_t homeId) {
    // Shared between this function and the callback, because the callback may run on another
    // thread and still be inside set_value when get has already returned here.
    auto answered = std::make_shared<std::promise<std::pair<Value, bool>>>();
    const auto caller = std::this_thread::get_id();
    cache().querySceneListWithHomeID(homeId, [caller, answered](const std::optional<VanyxSceneList>& list) {
      // The second half is true when the callback ran on the calling thread, which here means an
      // answer from memory, and false when the disk was read.
      answered->set_value({cachedIds(list), std::this_thread::get_id() == caller});
    });
    auto future = answered->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  }

  testbed::SdkFixture fixture;
};

TEST_F(SceneCacheManagerTest, HomeZeroIsNoHome) {
  EXPECT_FALSE(cache().sceneListWithHomeID(0));
  EXPECT_EQ(query(0), std::make_pair(Value::array(), true));
  bool atOnce = false;
  // The callback writes to a local variable and the check follows directly, so for home 0 this
  // variant has to answer before it returns.
  cache().sceneListFromDiskWithHomeID(0, [&](const std::optional<VanyxSceneList>& list) {
    atOnce = list && list->empty();
  });
  EXPECT_TRUE(atOnce);
  EXPECT_TRUE(cache().recommendSceneListWithHomeID(0).empty());
  // Memory ignores home 0; the disk file is still written under the key "0".
  saveList(0, cachedRawList({"z"}));
  EXPECT_TRUE(cache().memoryCache().sceneListWihtHomeID(0).empty());
  EXPECT_FALSE(cache().sceneModelWithSceneID("z"));
  EXPECT_EQ(cachedIds(cache().diskSceneListDataWithHomeID(0)), Value{"z"});
  // The completion must not run for home 0. The wait after it gives a late call the time to show
  // up as a failure.
  cache().saveRecommendSceneMap(Value{{"d", cachedSceneJson("r")}}, 0, [] { ADD_FAILURE() << "no completion for home 0"; });
  waitForDisk();
  EXPECT_FALSE(cache().recommendSceneListFromMemoryWithHomeID(0));
}

TEST_F(SceneCacheManagerTest, ListsOfTwoHomesMemoryAndDisk) {
  saveList(1, cachedRawList({"a", "b"}));
  saveList(2, cachedRawList({"c"}));
  // The file holds the home written last; memory holds both.
  EXPECT_FALSE(cache().sceneListFromDiskWithHomeID(1));
  EXPECT_EQ(cachedIds(cache().sceneListFromDiskWithHomeID(2)), Value{"c"});
  EXPECT_EQ(cachedIds(cache().sceneListWithHomeID(1)), (Value{"a", "b"}));
  // The file now holds only home 2, so finding home 1 for scene "b" shows that this lookup uses
  // memory.
  EXPECT_EQ(cache().homeIdOfSceneId("b"), 1);
  EXPECT_EQ(cache().homeIdOfSceneId("c"), 2);
  EXPECT_FALSE(cache().homeIdOfSceneId("nope"));

  // An empty list removes the home's scenes and id list.
  cache().updateSceneListToMemory({}, 1);
  // The home still answers with a list, only an empty one; the dereference relies on that.
  EXPECT_TRUE(cache().sceneListFromMemoryWithHomeID(1)->empty());
  EXPECT_FALSE(cache().sceneModelWithSceneID("a"));
  EXPECT_TRUE(cache().sceneModelWithSceneID("c"));
}

TEST_F(SceneCacheManagerTest, QueryFillsMemoryFromDiskWhileTheSyncReadDoesNot) {
  saveList(3, cachedRawList({"a", "b"}));
  // Empties memory alone, which leaves the file as the only source for the reads that follow.
  cache().memoryCache().removeAllObejcts();
  EXPECT_EQ(cachedIds(cache().sceneListWithHomeID(3)), (Value{"a", "b"}));
  EXPECT_TRUE(cache().memoryCache().sceneListWihtHomeID(3).empty());  // the synchronous read leaves memory
  EXPECT_EQ(query(3), std::make_pair(Value{"a", "b"}, false));
  // Lets main-queue work left by the first query finish, so the second one finds the list in
  // memory.
  testbed::drainMainQueue();
  EXPECT_EQ(query(3), std::make_pair(Value{"a", "b"}, true));  // now from memory, at once
  EXPECT_EQ(query(4), std::make_pair(Value(), false));          // nothing anywhere: null
}

TEST_F(SceneCacheManagerTest, RecommendationMapsInMemoryAndOnDisk) {
  // One entry for each shape a device can have: an object is taken as it is, an array gives its
  // first scene (r2, not r9), and an empty array or a text gives no entry.
  Value raw{{"d1", cachedSceneJson("r1")},
            {"d2", {cachedSceneJson("r2"), cachedSceneJson("r9")}},
            {"d3", Value::array()},
            {"d4", "text"}};
  EXPECT_EQ(cachedMapIds(VanyxSceneCacheManager::deviceRecommendModelWithOriginalData(raw)),
            (Value{{"d1", "r1"}, {"d2", "r2"}}));
  auto completed = std::make_shared<std::promise<void>>();
  cache().saveRecommendSceneMap(raw, 5, [completed] { completed->set_value(); });
  EXPECT_EQ(completed->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The disk keeps the JSON as it came, including d3 and d4, which the mapped form drops.
  EXPECT_EQ(cache().cacheRecommendSceneListFromDiskWithHomeID(5), raw);

  // Starts with a map in it, so the check for none passes only if the callback really ran and
  // delivered none.
  std::optional<VanyxSceneRecommendMap> delivered{VanyxSceneRecommendMap()};
  cache().queryRecommendSceneWithSceneID("", 5, [&](const auto& map) { delivered = map; });
  EXPECT_FALSE(delivered);
  // No scene in the map is called "any", yet the whole map of home 5 arrives: the id must not be
  // empty, but it does not filter the result.
  cache().queryRecommendSceneWithSceneID("any", 5, [&](const auto& map) { delivered = map; });
  EXPECT_EQ(cachedMapIds(delivered), (Value{{"d1", "r1"}, {"d2", "r2"}}));

  // Removing one scene keeps the home's other entries in memory but empties the file for every home.
  cache().removeRecommendSceneWithSceneID("r1", 5, nullptr);
  waitForDisk();
  EXPECT_EQ(cachedMapIds(cache().recommendSceneListFromMemoryWithHomeID(5)), (Value{{"d2", "r2"}}));
  EXPECT_FALSE(cache().cacheRecommendSceneListFromDiskWithHomeID(5));
  // The entry itself stays on disk after the removal, although reading it gives no map.
  EXPECT_TRUE(VanyxSceneCacheManager::sharedInstance().diskCache().containsDataForKey("map318"));

  // A disk map read by a query lands in memory.
  cache().saveRecommendSceneMap(Value{{"d7", cachedSceneJson("r7")}}, 6, nullptr);
  waitForDisk();
  // With memory empty, the synchronous read finds the map on disk and leaves memory as it was.
  // Only the query that follows stores it.
  cache().memoryCache().removeAllObejcts();
  EXPECT_EQ(cachedMapIds(cache().recommendSceneListWithHomeID(6)), (Value{{"d7", "r7"}}));
  EXPECT_FALSE(cache().recommendSceneListFromMemoryWithHomeID(6));
  auto fromDisk = std::make_shared<std::promise<Value>>();
  cache().queryRecommendSceneWithSceneID("r7", 6, [fromDisk](const auto& map) { fromDisk->set_value(cachedMapIds(map)); });
  EXPECT_EQ(fromDisk->get_future().get(), (Value{{"d7", "r7"}}));
  // The query's answer may arrive before its map is stored, so the queues are run before memory is
  // checked.
  waitForDisk();
  EXPECT_EQ(cachedMapIds(cache().recommendSceneListFromMemoryWithHomeID(6)), (Value{{"d7", "r7"}}));
}

TEST_F(SceneCacheManagerTest, RestartReadsTheDiskAndDamagedFilesReadAsEmpty) {
  saveList(9, cachedRawList({"a", "b"}));
  // Memory is lost here while the file stays, so what is read next can come only from the disk.
  fixture.simulateRestart();
  EXPECT_TRUE(cache().memoryCache().sceneListWihtHomeID(9).empty());
  EXPECT_EQ(cachedIds(cache().sceneListWithHomeID(9)), (Value{"a", "b"}));
  EXPECT_EQ(cachedIds(VanyxSmartSceneCacheService::sharedInstance().loadSceneListFromDiskWithHomeId(9)), (Value{"a", "b"}));

  // The intact bytes are kept, and each case changes a fresh copy, so damage does not add up from
  // one case to the next.
  auto good = vanyxsdk_readFile(listFile());
  // More than 40 bytes means that cutting 7 or 16 still leaves content, which keeps those cases
  // apart from the empty file.
  ASSERT_TRUE(good && good->size() > 40);
  struct Damage {
    const char* what;
    std::function<void(Bytes&)> apply;
  } damages[] = {
      {"cut to a length that is not a multiple of 16", [](Bytes& b) { b.resize(b.size() - 7); }},
      {"cut by a whole block", [](Bytes& b) { b.resize(b.size() - 16); }},
      {"a flipped byte in the middle", [](Bytes& b) { b[b.size() / 2] ^= 0x5a; }},
      {"a flipped byte at the end", [](Bytes& b) { b.back() ^= 0x01; }},
      {"empty", [](Bytes& b) { b.clear(); }},
  };
  for (const auto& damage : damages) {
    Bytes bytes = *good;
    damage.apply(bytes);
    ASSERT_TRUE(vanyxsdk_writeFileAtomically(listFile(), bytes));
    // A damaged file must give no list at all, neither an empty one nor the scenes that could
    // still be read. The older service has to agree, since it reads the same file.
    EXPECT_FALSE(cache().sceneListFromDiskWithHomeID(9)) << damage.what;
    EXPECT_FALSE(VanyxSmartSceneCacheService::sharedInstance().loadSceneListFromDiskWithHomeId(9)) << damage.what;
  }
}

TEST_F(SceneCacheManagerTest, TheFolderComesBackAfterAClean) {
  saveList(1, cachedRawList({"a"}));
  cache().cleanAllCache();
  // The folder is deleted along with its files, so the next save has to create it again before it
  // can write.
  EXPECT_FALSE(std::filesystem::exists(listFile().parent_path()));
  EXPECT_FALSE(cache().sceneModelWithSceneID("a"));
  saveList(1, cachedRawList({"b"}));
  EXPECT_EQ(cachedIds(cache().sceneListFromDiskWithHomeID(1)), Value{"b"});

  auto& legacy = VanyxSmartSceneCacheService::sharedInstance();
  legacy.cleanSceneCache();
  legacy.updateSceneListToDisk(cachedRawList({"c"}), 1);
  EXPECT_EQ(cachedIds(legacy.loadSceneListFromDiskWithHomeId(1)), Value{"c"});
  EXPECT_EQ(cachedIds(cache().sceneListFromDiskWithHomeID(1)), Value{"c"});  // the same file
}

TEST_F(SceneCacheManagerTest, LegacyServiceMapsAndRecommendationFiles) {
  auto& legacy = VanyxSmartSceneCacheService::sharedInstance();
  auto plain = VanyxSmartSceneModel::modelWithJSON(cachedSceneJson("p"));
  // The service hands out a detail model only if it was marked cached when it was passed in. That
  // is why the same model is passed twice, and the second time the same object comes back.
  legacy.updateSceneDetailModel(plain);
  EXPECT_FALSE(legacy.getSceneModelWithSceneId("p"));  // not marked cached
  plain->setCached(true);
  legacy.updateSceneDetailModel(plain);
  EXPECT_EQ(legacy.getSceneModelWithSceneId("p"), plain);

  // d3 holds an array with one scene. The manager's mapping would take r3 from it, while this
  // service is expected to leave the key out.
  Value raw{{"d1", cachedSceneJson("r1")}, {"d2", cachedSceneJson("r2")}, {"d3", Value::array({cachedSceneJson("r3")})}};
  legacy.updateDeviceRecomScenesToDisk(raw, 12);
  EXPECT_TRUE(std::filesystem::exists(legacy.devRecomScenePathWithHomeId(12)));
  // Recommendations have one folder per home here, so home 12 gets its own file, unlike the list
  // file that all homes share.
  EXPECT_EQ(legacy.devRecomScenePathWithHomeId(12),
            VanyxSDKFile::sharedInstance().vanyxsdk_getAtDocumentPath("scene/12/map318"));
  // Arrays do not map here.
  EXPECT_EQ(cachedMapIds(legacy.loadDevRecSceneMapFromDiskWithHomeId(12)), (Value{{"d1", "r1"}, {"d2", "r2"}}));
  // Only r1 goes: the file is left with r2. The manager's removal, by contrast, leaves no readable
  // map on disk.
  legacy.removeDevRecSceneWithSceneId("r1", 12);
  EXPECT_EQ(cachedMapIds(legacy.loadDevRecSceneMapFromCacheWithHomeId(12)), (Value{{"d2", "r2"}}));
  EXPECT_EQ(cachedMapIds(legacy.loadDevRecSceneMapFromDiskWithHomeId(12)), (Value{{"d2", "r2"}}));

  // A null value is the way to delete: it removes the home's file and its map in memory.
  legacy.updateDeviceRecomScenesToDisk(Value(), 12);
  EXPECT_FALSE(std::filesystem::exists(legacy.devRecomScenePathWithHomeId(12)));
  EXPECT_TRUE(legacy.loadDevRecSceneMapFromCacheWithHomeId(12).empty());
}

}  // namespace
}  // namespace vanyx
