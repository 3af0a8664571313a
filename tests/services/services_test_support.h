// The services tests' shared set-up: a started SDK against the test cloud with empty device and group caches,
// a probe that waits for the one outcome of a call, and a way to check what the cloud recorded of it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/error.h"
#include "platform/http/http_session.h"
#include "testbed/cloud/test_cloud.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx::servicestest {

// The outcome of one call: how many blocks ran, where, and what the last one received. A Probe is copied into
// both blocks of the call: its call operator takes any arguments, so it fits every block type.
class Probe {
 public:
  struct State {
    std::mutex mutex;
    int calls = 0;
    bool allOnMain = true;
    std::optional<VanyxError> error;
    std::promise<void> first;
  };

  template <class... Args>
  void operator()(const Args&... args) const {
    std::lock_guard lock(state_->mutex);
    if (!isMainThread()) state_->allOnMain = false;
    (record(args), ...);
    if (++state_->calls == 1) state_->first.set_value();
  }

  // Waits (bounded) for the first block, then drains the main queue so that a second one would be seen.
  bool wait() const {
    bool ready = state_->first.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    testbed::drainMainQueue();
    return ready;
  }
  // Whether a block has run already (for outcomes that must arrive at once).
  int calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
  }
  bool allOnMain() const {
    std::lock_guard lock(state_->mutex);
    return state_->allOnMain;
  }
  std::optional<VanyxError> error() const {
    std::lock_guard lock(state_->mutex);
    return state_->error;
  }

 private:
  void record(const VanyxError& e) const { state_->error = e; }
  template <class T>
  void record(const T&) const {}

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Keeps what a success block received, for checks after the probe's wait.
template <class T>
struct Received {
  std::shared_ptr<std::optional<T>> value = std::make_shared<std::optional<T>>();
  // A success block that stores its argument and then tells `probe`.
  auto into(Probe probe) const {
    return [value = value, probe](const T& v) {
      *value = v;
      probe();
    };
  }
  const T& operator*() const { return **value; }
  const T* operator->() const { return &**value; }
  bool has() const { return value->has_value(); }
};

// One row of a request table: what an operation must send.
struct ExpectedCall {
  std::string label;
  std::string apiName;
  std::string version;
  Value postData;  // null: no post data
};

// An operation of `Target` with what it must send; `invoke` hands the probe in as both blocks.
template <class Target>
struct RequestRow {
  ExpectedCall expected;
  std::function<void(Target&, Probe)> invoke;
};

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.startSdk();
    VanyxCoreCacheService::sharedInstance().reset();
  }
  void TearDown() override {
    // Calls still in flight end before the next test or the exit.
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    testbed::drainMainQueue();
    VanyxCoreCacheService::sharedInstance().reset();
  }

  testbed::TestCloud& cloud() { return fixture.cloud(); }

  // The one call of `apiName` the cloud recorded since the last clearCalls(), as (version, post data).
  std::optional<std::pair<std::string, Value>> onlyCallTo(const std::string& apiName) {
    auto calls = cloud().callsTo(apiName);
    if (calls.size() != 1) return std::nullopt;
    return std::make_pair(calls[0].version, calls[0].postData);
  }

  // Runs every row on `target`: exactly one block runs, on the main queue, and the cloud records exactly one
  // call of the row's API with its version and post data (JSON types included: numbers stay numbers).
  template <class Target>
  void expectRequests(Target& target, const std::vector<RequestRow<Target>>& rows) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.expected.label);
      cloud().clearCalls();
      Probe probe;
      row.invoke(target, probe);
      ASSERT_TRUE(probe.wait());
      EXPECT_EQ(probe.calls(), 1);
      EXPECT_TRUE(probe.allOnMain());
      auto call = onlyCallTo(row.expected.apiName);
      ASSERT_TRUE(call);
      EXPECT_EQ(call->first, row.expected.version);
      EXPECT_EQ(call->second.dump(), row.expected.postData.dump());
    }
  }

  // Cache writes are queued on the cache queue once the home cache has handed it over.
  static std::shared_ptr<VanyxSmartDeviceModel> cacheDevice(Value json) {
    auto model = VanyxSmartDeviceModel::modelWithJSON(json);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
    return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(json["devId"].get<std::string>());
  }

  testbed::SdkFixture fixture;
};


}  // namespace vanyx::servicestest
