// The scene tests' shared set-up: fresh singletons and directories (SdkFixture) with an empty device cache,
// helpers that put device and group records into the cache, and a probe that waits for the one outcome of
// an asynchronous cloud call.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/error.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx {

// Counts the outcomes of one call (success with a value, or failure) and waits for the first.
struct SceneOutcomeProbe {
  struct State {
    std::mutex mutex;
    int calls = 0;
    std::optional<Value> result;
    std::optional<VanyxError> error;
    std::promise<void> first;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  static void record(const std::shared_ptr<State>& s, std::optional<Value> r, std::optional<VanyxError> e) {
    std::lock_guard lock(s->mutex);
    if (r) s->result = std::move(r);
    if (e) s->error = std::move(e);
    if (++s->calls == 1) s->first.set_value();
  }
  std::function<void(const Value&)> success() {
    return [s = state](const Value& v) { record(s, v, std::nullopt); };
  }
  std::function<void(const VanyxError&)> failure() {
    return [s = state](const VanyxError& e) { record(s, std::nullopt, e); };
  }
  // Waits (bounded) for the first outcome, then lets the main queue drain so that a second would be seen.
  bool wait() {
    bool ready = state->first.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    testbed::drainMainQueue();
    return ready;
  }
  int calls() {
    std::lock_guard lock(state->mutex);
    return state->calls;
  }
};

class SceneCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { VanyxCoreCacheService::sharedInstance().reset(); }
  void TearDown() override { VanyxCoreCacheService::sharedInstance().reset(); }

  // Caches a device built from `json` (with "devId") and answers the cached record.
  static std::shared_ptr<VanyxSmartDeviceModel> cacheDevice(Value json) {
    auto model = VanyxSmartDeviceModel::modelWithJSON(json);
    EXPECT_TRUE(model);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
    return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(json["devId"].get<std::string>());
  }
  // Caches a group built from `json` (with "id").
  static void cacheGroup(Value json) {
    auto model = VanyxSmartGroupModel::modelWithJSON(json);
    EXPECT_TRUE(model);
    VanyxCoreCacheService::sharedInstance().addGroupModel(model);
    testbed::waitForCoreCacheWrites();
  }

  testbed::SdkFixture fixture;
};

}  // namespace vanyx
