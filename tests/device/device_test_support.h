// The device tests' shared set-up: a started SDK against the test cloud, an empty device cache and channel
// table, helpers that put device records into the cache, and a probe that waits for one outcome of an
// asynchronous call.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/device_channels.h"
#include "device/device_dp_service.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/notification_center.h"
#include "platform/http/http_session.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx {

// A device's road plan as the cloud lists it: each communication type at protocol 2.2, in order, and the
// node that names it on a gateway's roads (none when empty).
inline Value roadPlan(const std::vector<int>& types, const std::string& node = {}) {
  Value modes = Value::array();
  for (int t : types) modes.push_back(Value{{"type", t}, {"pv", 2.2}});
  Value plan{{"communicationModes", modes}};
  if (!node.empty()) plan["communicationNode"] = node;
  return plan;
}

// Counts the outcomes of one call (success with a value of type R, or failure) and waits for the first.
template <typename R>
struct OutcomeProbe {
  struct State {
    std::mutex mutex;
    int calls = 0;
    bool allOnMain = true;
    std::optional<R> result;
    std::optional<VanyxError> error;
    std::promise<void> first;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  void record(std::optional<R> r, std::optional<VanyxError> e) {
    std::lock_guard lock(state->mutex);
    if (!isMainThread()) state->allOnMain = false;
    if (r) state->result = std::move(r);
    if (e) state->error = std::move(e);
    if (++state->calls == 1) state->first.set_value();
  }
  std::function<void(const R&)> success() {
    return [s = state](const R& r) { OutcomeProbe{s}.record(r, std::nullopt); };
  }
  std::function<void(const VanyxError&)> failure() {
    return [s = state](const VanyxError& e) { OutcomeProbe{s}.record(std::nullopt, e); };
  }
  // Waits (bounded) for the first outcome, then lets the main queue drain so that a second would be seen.
  bool wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
    bool ready = state->first.get_future().wait_for(limit) == std::future_status::ready;
    testbed::drainMainQueue();
    return ready;
  }
  int calls() {
    std::lock_guard lock(state->mutex);
    return state->calls;
  }
  std::optional<VanyxError> error() {
    std::lock_guard lock(state->mutex);
    return state->error;
  }
  std::optional<R> result() {
    std::lock_guard lock(state->mutex);
    return state->result;
  }
};

// Success without a value, as a probe of bool.
struct VoidProbe : OutcomeProbe<bool> {
  std::function<void()> done() {
    return [s = state] { OutcomeProbe<bool>{s}.record(true, std::nullopt); };
  }
};

// Records the objects of notifications of the given names, in order.
class NotificationLog {
 public:
  explicit NotificationLog(std::vector<std::string_view> names) {
    for (auto name : names) {
      tokens_.push_back(NotificationCenter::defaultCenter().addObserver(std::string(name), [this](const Notification& n) {
        std::lock_guard lock(mutex_);
        if (!isMainThread()) onMain_ = false;
        entries_.push_back({n.name, n.object});
      }));
    }
  }
  std::vector<std::pair<std::string, Value>> take() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
  }
  bool allOnMain() {
    std::lock_guard lock(mutex_);
    return onMain_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Value>> entries_;
  bool onMain_ = true;
  std::vector<ObserverToken> tokens_;
};

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.startSdk();
    registerDeviceCacheHooks();
    // Most records here carry no schema: without this the schema filter (installed with the SDK's modules)
    // would drop their DPs.
    VanyxDeviceCacheService::hooks().filterDps = {};
    VanyxSmartDeviceModel::hooks().filterDps = {};
    VanyxCoreCacheService::sharedInstance().reset();
    // The table as the modules installed it (once per process), for tests that use the real services.
    static const VanyxDeviceChannels installed = vanyxDeviceChannels();
    registeredChannels = installed;
    vanyxDeviceChannels() = {};
    VanyxDeviceDpService::sharedInstance().clear();
  }
  void TearDown() override {
    // Calls still in flight (the start-up's clock fetch among them) end before the next test or the exit.
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    testbed::drainMainQueue();
    VanyxCoreCacheService::sharedInstance().reset();
    // Later tests in the process find the services the modules installed.
    vanyxDeviceChannels() = registeredChannels;
    VanyxDeviceDpService::sharedInstance().clear();
  }

  // Caches a device built from `json` (with "devId" set) and answers the cached record.
  static std::shared_ptr<VanyxSmartDeviceModel> cacheDevice(Value json) {
    auto model = VanyxSmartDeviceModel::modelWithJSON(json);
    EXPECT_TRUE(model);
    // The stored online flag comes from the device's modules; tests set it directly.
    if (json.contains("isOnline")) model->setIsOnline(json["isOnline"].get<bool>());
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
    return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(json["devId"].get<std::string>());
  }
  // A Wi-Fi device with a plan and a one-DP schema (DP 1 a boolean, DP 2 read-only).
  static Value wifiDeviceJson(const std::string& devId, Value plan = Value()) {
    Value json{{"devId", devId},
               {"name", "lamp"},
               {"productId", "pid1"},
               {"productVer", "1.0.0"},
               {"localKey", "0123456789abcdef"},
               {"pv", "2.2"},
               {"isOnline", true},
               {"dps", {{"1", false}}},
               {"schema",
                R"([{"id":1,"code":"switch","mode":"rw","type":"obj","property":{"type":"bool"}},)"
                R"({"id":2,"code":"power","mode":"ro","type":"obj","property":{"type":"value","min":0,"max":100,"scale":0,"step":1}}])"}};
    if (!plan.is_null()) json["communication"] = plan;
    return json;
  }
  testbed::TestCloud& cloud() { return fixture.cloud(); }
  // Puts the services the modules installed back into the channel table.
  void useRegisteredChannels() { vanyxDeviceChannels() = registeredChannels; }

  testbed::SdkFixture fixture;
  VanyxDeviceChannels registeredChannels;
};

}  // namespace vanyx
