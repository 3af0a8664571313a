// Concurrent readers and writers of the scene caches; run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "scene/cache/scene_cache_manager.h"
#include "scene/model/scene_model.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

// The ids carry both home and position, so (2, 3) gives h2s0, h2s1 and h2s2. Two homes therefore
// have no scene id in common, and each writer touches only its own home's entries.
VanyxSceneList raceSceneList(int home, int count) {
  Value raw = Value::array();
  for (int i = 0; i < count; ++i) raw.push_back(Value{{"id", "h" + std::to_string(home) + "s" + std::to_string(i)}});
  return vanyxsdk_sceneListFromJSON(raw);
}

TEST(SceneCacheRaceTest, MemoryCacheReadersSeeWholeLists) {
  VanyxSceneMemoryCache memory;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (int round = 0; round < 300; ++round) {
        // The length runs through 5, 6 and 7 with the round, so each save replaces a list of
        // another size while readers copy it.
        memory.updateSceneList(raceSceneList(w + 1, 5 + round % 3), w + 1);
        memory.saveRecommendWithData({{"d", raceSceneList(w + 1, 1).front()}}, w + 1);
        if (round % 10 == 0) memory.removeScenesWithHomeID(w + 1);
      }
    });
  }
  // r % 2 + 1 gives homes 1, 2, 1, 2: two readers for each writer's home.
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&, r] {
      while (!stop) {
        auto list = memory.sceneListWihtHomeID(r % 2 + 1);
        for (const auto& scene : list) {
          if (!scene) torn++;
        }
        memory.recommendModelWithHomeID(r % 2 + 1);
        memory.homeIdOfSceneId("h1s1");
        // Readers that never pause starve the writers on a two-core machine (the lock lets readers in
        // first): the test then takes minutes instead of a second.
        std::this_thread::yield();
      }
    });
  }
  // The first two threads are the writers because they were started first. They are joined before
  // stop is set, so the readers keep running for as long as anything is written.
  threads[0].join();
  threads[1].join();
  stop = true;
  for (size_t i = 2; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(torn, 0);
}

TEST(SceneCacheRaceTest, DiskQueueKeepsWritesInOrderUnderReaders) {
  testbed::SdkFixture fixture;
  auto& cache = VanyxSceneCacheManager::sharedInstance();
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        cache.sceneListFromDiskWithHomeID(4);
        cache.recommendSceneListWithHomeID(4);
        std::this_thread::yield();
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 0; round < 20; ++round) {
        Value raw = Value::array({Value{{"id", "w" + std::to_string(w) + "-" + std::to_string(round)}}});
        cache.saveSceneDataWithOriginalData(raw, vanyxsdk_sceneListFromJSON(raw), 4, nullptr);
      }
    });
  }
  for (auto& t : writers) t.join();
  Value last = Value::array({Value{{"id", "final"}}});
  // Queued only after both writers have been joined, so it is the last write for home 4. The read
  // after it must find this one scene and none of the 40 earlier lists.
  cache.updateSceneListToDisk(last, 4, nullptr);
  stop = true;
  for (auto& t : readers) t.join();
  auto list = cache.sceneListFromDiskWithHomeID(4);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front()->sceneId(), "final");
  // The manager is shared by the whole process, so its contents would otherwise reach the next
  // test.
  cache.resetForTesting();
  testbed::drainMainQueue();
}

}  // namespace
}  // namespace vanyx
