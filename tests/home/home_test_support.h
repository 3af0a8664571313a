// Shared helpers of the home tests: a clean home cache per test, device and group records, and a recorder of
// notifications.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_model/cache/core_cache_service.h"
#include "foundation/notification_center.h"
#include "home/cache/group_record.h"
#include "home/cache/home_cache_service.h"
#include "sdk/module_registry.h"
#include "testbed/support/main_queue.h"

namespace vanyx::hometest {

// Records every notification of the given names as "name object".
class NoteRecorder {
 public:
  explicit NoteRecorder(std::vector<std::string> names) {
    for (auto& name : names) {
      tokens_.push_back(NotificationCenter::defaultCenter().addObserver(name, [this](const Notification& n) {
        std::lock_guard l(m_);
        notes_.push_back(n.name + " " + n.object.dump());
      }));
    }
  }
  std::vector<std::string> take() {
    std::lock_guard l(m_);
    return std::exchange(notes_, {});
  }

 private:
  std::mutex m_;
  std::vector<std::string> notes_;
  std::vector<ObserverToken> tokens_;
};

// DPs 1 (bool), 2 and 4 (values) and 3 (string): the schema lets the DP filter admit them.
inline const char* kTestSchema =
    R"([{"id":1,"code":"switch","mode":"rw","type":"obj","property":{"type":"bool"}},)"
    R"({"id":2,"code":"level","mode":"rw","type":"obj","property":{"type":"value","min":0,"max":1000,"scale":0,"step":1}},)"
    R"({"id":3,"code":"mode","mode":"rw","type":"obj","property":{"type":"string","maxlen":255}},)"
    R"({"id":4,"code":"count","mode":"rw","type":"obj","property":{"type":"value","min":0,"max":1000,"scale":0,"step":1}}])";

inline VanyxDeviceModelPtr device(const std::string& id, Value extra = Value::object()) {
  Value json = {{"devId", id}, {"name", id}, {"productId", "p1"}, {"localKey", "k" + id}, {"pv", 2.2}, {"schema", kTestSchema}};
  json.update(extra);
  return VanyxSmartDeviceModel::modelWithJSON(json);
}

inline VanyxGroupModelPtr group(const std::string& id, Value extra = Value::object()) {
  Value json = {{"id", id}, {"name", id}, {"productId", "gp"}};
  json.update(extra);
  return vanyxsdk_groupModelFromJson(json);
}

inline std::vector<std::string> ids(const std::vector<VanyxDeviceModelPtr>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m->devId());
  return out;
}

inline std::vector<std::string> groupIds(const std::vector<VanyxGroupModelPtr>& list) {
  std::vector<std::string> out;
  for (const auto& g : list) out.push_back(g->groupId());
  return out;
}

// Everything queued on main and on the caches' queues has run: main first (a handler running there hands its
// cache writes on), then the caches, twice for the hops back and forth.
inline void settleHomeCaches() {
  for (int round = 0; round < 2; ++round) {
    testbed::drainMainQueue();
    VanyxHomeCacheService::sharedInstance().serialQueue()->sync([] {});
    testbed::waitForCoreCacheWrites();
  }
  testbed::drainMainQueue();
}

class HomeCacheTestBase : public ::testing::Test {
 protected:
  HomeCacheTestBase() { vanyxsdk_resetAllSingletons(); }
  ~HomeCacheTestBase() override {
    settle();
    vanyxsdk_resetAllSingletons();
  }
  void settle() { settleHomeCaches(); }

  VanyxHomeCacheService& cache = VanyxHomeCacheService::sharedInstance();
  VanyxCoreCacheService& core = VanyxCoreCacheService::sharedInstance();
};

}  // namespace vanyx::hometest
