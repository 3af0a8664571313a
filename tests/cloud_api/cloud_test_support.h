// A test cloud wired into the SDK for the cloud API tests, and waiting for blocks on the main queue.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "cloud_api/cloud_environment.h"
#include "cloud_api/core_credential_holder.h"
#include "foundation/dispatch.h"
#include "foundation/random.h"
#include "foundation/sdk_paths.h"
#include "testbed/cloud/test_cloud.h"

namespace vanyx {

class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dataDir_ = std::filesystem::temp_directory_path() / ("vanyx-cloudtest-" + std::to_string(vanyxsdk_randomUInt64()));
    VanyxSDKPaths::setDataDirectory(dataDir_);
    cloud = std::make_unique<testbed::TestCloud>();
    ASSERT_TRUE(cloud->configureSdk());
    VanyxCloudEnvironment::shared().setSessionId("sid-1");
    VanyxCloudEnvironment::shared().setDeviceCoreVersion("5.12.1");
  }
  void TearDown() override {
    cloud.reset();
    VanyxCloudEnvironment::shared().reset();
    VanyxCoreCredentialHolder::sharedInstance().clear();
    std::error_code ignored;
    std::filesystem::remove_all(dataDir_, ignored);
  }

  // Waits (bounded) until `condition` holds.
  template <typename F>
  static bool eventually(F condition) {
    for (int i = 0; i < 2000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  }

  std::unique_ptr<testbed::TestCloud> cloud;

 private:
  std::filesystem::path dataDir_;
};

// Collects the blocks of one call: how many ran, whether on the main queue, and what they got.
template <typename Result>
struct BlockProbe {
  struct State {
    std::atomic<int> calls{0};
    std::atomic<bool> allOnMain{true};
    std::optional<Result> result;
    std::optional<VanyxError> error;
    std::promise<void> first;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  std::function<void(const Result&)> success() {
    return [s = state](const Result& r) {
      if (!isMainThread()) s->allOnMain = false;
      s->result = r;
      if (++s->calls == 1) s->first.set_value();
    };
  }
  std::function<void(const VanyxError&)> failure() {
    return [s = state](const VanyxError& e) {
      if (!isMainThread()) s->allOnMain = false;
      s->error = e;
      if (++s->calls == 1) s->first.set_value();
    };
  }
  // Waits for the first block, then lets the main queue drain so that a second one would be seen.
  bool wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
    bool ready = state->first.get_future().wait_for(limit) == std::future_status::ready;
    mainQueue()->sync([] {});
    return ready && state->calls == 1 && state->allOnMain;
  }
};

}  // namespace vanyx
