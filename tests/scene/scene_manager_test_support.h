// The scene manager tests' set-up: a started SDK with the test cloud's scene world, the manager reset around
// each test, and a probe that records the one outcome of a manager call with the thread it arrived on.
#pragma once

#include <gtest/gtest.h>

#include <any>
#include <future>
#include <mutex>
#include <optional>

#include "foundation/dispatch.h"
#include "scene/smart_scene_manager.h"
#include "testbed/cloud/world_scenes.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx::scenemanagertest {

// One call's outcomes: how many, the last success value (any type), the last error, and whether each ran
// on the main thread.
struct ManagerProbe {
  struct State {
    std::mutex mutex;
    int calls = 0;
    std::any result;
    std::optional<VanyxError> error;
    bool onMain = false;
    std::promise<void> first;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  template <class... Args>
  auto success() {
    return [s = state](const Args&... args) { record(s, std::any(std::make_tuple(args...)), std::nullopt); };
  }
  VanyxFailureError failure() {
    return [s = state](const VanyxError& e) { record(s, std::any(), e); };
  }
  static void record(const std::shared_ptr<State>& s, std::any result, std::optional<VanyxError> error) {
    std::lock_guard lock(s->mutex);
    if (result.has_value()) s->result = std::move(result);
    if (error) s->error = std::move(error);
    s->onMain = isMainThread();
    if (++s->calls == 1) s->first.set_value();
  }
  // Waits (bounded) for the first outcome, then drains main so that a second one would be counted.
  bool wait() {
    bool ready = state->first.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    testbed::drainMainQueue();
    return ready;
  }
  template <class T>
  T value() {
    std::lock_guard lock(state->mutex);
    if (!state->result.has_value()) {
      ADD_FAILURE() << "no success" << (state->error ? ": " + state->error->message : std::string());
      return T{};
    }
    return std::get<0>(std::any_cast<std::tuple<T>>(state->result));
  }
  // Counts and errors are read once the main queue has run what was posted to it so far: every answer to a
  // host reaches the main queue after the call returned, even a refusal that needs no request.
  int calls() {
    testbed::drainMainQueue();
    std::lock_guard lock(state->mutex);
    return state->calls;
  }
  std::optional<VanyxError> error() {
    testbed::drainMainQueue();
    std::lock_guard lock(state->mutex);
    return state->error;
  }
  bool onMain() {
    std::lock_guard lock(state->mutex);
    return state->onMain;
  }
};

class SceneManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.startSdk();
    manager().resetForTesting();
  }
  void TearDown() override {
    testbed::drainMainQueue();
    manager().resetForTesting();
  }
  static VanyxSmartSceneManager& manager() { return VanyxSmartSceneManager::sharedInstance(); }
  // The post data of the last call of the API.
  Value lastPost(const std::string& api) {
    auto calls = fixture.cloud().callsTo(api);
    return calls.empty() ? Value() : calls.back().postData;
  }
  std::string lastQuery(const std::string& api, const std::string& key) {
    auto calls = fixture.cloud().callsTo(api);
    if (calls.empty()) return "<no call>";
    auto it = calls.back().query.find(key);
    return it == calls.back().query.end() ? "<absent>" : it->second;
  }

  testbed::SdkFixture fixture;
  testbed::WorldScenes world{fixture.cloud()};
};

}  // namespace vanyx::scenemanagertest
