#include "foundation/safe_containers.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vanyx {
namespace {

TEST(SafeContainersTest, DictionaryOperationsAndMissingValues) {
  VanyxSDKSafeMutableDictionary<> dict;
  dict.setObject(1, "a");
  dict.setObject(Value(), "b");  // not stored
  dict.vanyxsdk_safeSetObject("x", "c");
  dict.setObject(1, "d");
  EXPECT_EQ(dict.count(), 3u);
  EXPECT_EQ(dict.objectForKey("a"), 1);
  EXPECT_TRUE(dict.objectForKey("b").is_null());
  EXPECT_FALSE(dict.find("b"));
  EXPECT_EQ(dict.allKeys(), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(dict.allKeysForObject(1), (std::vector<std::string>{"a", "d"}));
  dict.setValue(Value(), "a");  // a missing value removes
  EXPECT_FALSE(dict.find("a"));
  VanyxSDKSafeMutableDictionary<> copy = dict;
  dict.removeAllObjects();
  EXPECT_EQ(copy.count(), 2u);
  EXPECT_EQ(dict.count(), 0u);

  // Enumeration walks a snapshot, so the block may change the dictionary.
  int visited = 0;
  copy.enumerateKeysAndObjectsUsingBlock([&](const std::string& key, const Value&, bool& stop) {
    copy.removeObjectForKey(key);
    stop = ++visited == 1;
  });
  EXPECT_EQ(visited, 1);
  EXPECT_EQ(copy.count(), 1u);

  VanyxSDKSafeMutableDictionary<std::shared_ptr<int>> pointers;
  pointers.setObject(nullptr, "none");
  pointers.setObject(std::make_shared<int>(3), "three");
  EXPECT_EQ(pointers.count(), 1u);
  EXPECT_EQ(*pointers.objectForKey("three"), 3);
  EXPECT_EQ(pointers.objectForKey("none"), nullptr);
}

TEST(SafeContainersTest, ArrayOperationsStayInBounds) {
  VanyxSDKSafeMutableArray<std::string> list;
  EXPECT_FALSE(list.firstObject());
  EXPECT_FALSE(list.removeFirstObject());
  list.addObject("a");
  list.addObject("b");
  list.addObject("a");
  EXPECT_TRUE(list.insertObject("z", 0));
  EXPECT_FALSE(list.insertObject("y", 9));
  EXPECT_EQ(list.copy(), (std::vector<std::string>{"z", "a", "b", "a"}));
  EXPECT_EQ(list.indexOfObject("b"), 2u);
  list.removeObject("a");
  EXPECT_EQ(list.copy(), (std::vector<std::string>{"z", "b"}));
  EXPECT_FALSE(list.objectAtIndex(2));
  EXPECT_FALSE(list.removeObjectAtIndex(2));
  EXPECT_EQ(list.removeFirstObject(), "z");
  EXPECT_EQ(list.lastObject(), "b");
  EXPECT_TRUE(list.containsObject("b"));
}

// Many threads change and read the containers at once; run under ThreadSanitizer as well.
TEST(SafeContainersTest, HammeredFromManyThreads) {
  VanyxSDKSafeMutableDictionary<> dict;
  VanyxSDKSafeMutableArray<> list;
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::string key = std::to_string(t) + ":" + std::to_string(i % 50);
        dict.setObject(i, key);
        (void)dict.objectForKey(key);
        if (i % 7 == 0) dict.removeObjectForKey(key);
        if (i % 97 == 0) (void)dict.allKeys();
        if (i % 101 == 0) (void)dict.copy();
        list.addObject(i);
        if (i % 3 == 0) (void)list.removeFirstObject();
        if (i % 89 == 0) (void)list.copy();
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each thread leaves each of its 50 keys either set or removed by its last write.
  EXPECT_LE(dict.count(), static_cast<size_t>(kThreads * 50));
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < 50; ++k) {
      int last = kRounds - 50 + k;
      Value v = dict.objectForKey(std::to_string(t) + ":" + std::to_string(k));
      if (last % 7 == 0) {
        EXPECT_TRUE(v.is_null());
      } else {
        EXPECT_EQ(v, last);
      }
    }
  }
  // Every thread adds kRounds values and removes one in three.
  EXPECT_EQ(list.count(), static_cast<size_t>(kThreads * (kRounds - (kRounds + 2) / 3)));
}

}  // namespace
}  // namespace vanyx
