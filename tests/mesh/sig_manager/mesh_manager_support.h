// What the SIG mesh manager suites share: the outcome of one call (how often each block ran, with what),
// the SDK fixture with the test cloud's mesh world, and the home's mesh cached with its devices.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "device_model/cache/core_cache_service.h"
#include "foundation/blocks.h"
#include "foundation/error.h"
#include "mesh/sig_manager/ble_mesh_sig_mesh.h"
#include "testbed/cloud/world_mesh.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx::mesh_test {

class Outcome {
 public:
  struct State {
    std::mutex mutex;
    int successes = 0;
    int failures = 0;
    Value value;
    std::optional<VanyxError> error;
  };

  VanyxSuccessID success() const {
    return [s = state_](const Value& v) {
      std::lock_guard lock(s->mutex);
      ++s->successes;
      s->value = v;
    };
  }
  VanyxSuccessHandler done() const {
    return [s = state_] {
      std::lock_guard lock(s->mutex);
      ++s->successes;
    };
  }
  VanyxFailureError failure() const {
    return [s = state_](const VanyxError& e) {
      std::lock_guard lock(s->mutex);
      ++s->failures;
      s->error = e;
    };
  }
  int successes() const {
    std::lock_guard lock(state_->mutex);
    return state_->successes;
  }
  int failures() const {
    std::lock_guard lock(state_->mutex);
    return state_->failures;
  }
  int calls() const { return successes() + failures(); }
  Value value() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  std::optional<VanyxError> error() const {
    std::lock_guard lock(state_->mutex);
    return state_->error;
  }
  // Waits for the first call (real cloud answers), then lets the main queue run what follows.
  bool wait() const {
    const bool called = testbed::waitUntil([this] { return calls() > 0; });
    testbed::drainMainQueue();
    return called;
  }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class MeshManagerCloudTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture.startSdk(); }
  void TearDown() override { testbed::drainMainQueue(); }

  // The home's mesh record in the device cache.
  std::shared_ptr<VanyxSmartBleMeshModel> cacheHomeMesh() {
    auto mesh = VanyxSmartBleMeshModel::modelWithJSON(testbed::WorldMesh::meshRecord());
    mesh->setHomeId(testbed::WorldMesh::kHomeId);
    VanyxCoreCacheService::sharedInstance().updateMeshModel(mesh);
    // The cache writes on its own queue: a manager made right after reads the record from there.
    testbed::waitForCoreCacheWrites();
    return mesh;
  }
  // A world device record in the device cache.
  VanyxDeviceModelPtr cacheDevice(const Value& record, uint64_t type = 12) {
    auto model = VanyxSmartDeviceModel::modelWithJSON(record);
    model->setDeviceType(type);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
    return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(model->devId());
  }
  std::vector<testbed::CloudCall> callsTo(const std::string& api) const { return fixture.cloud().callsTo(api); }
  // Waits until the cloud recorded `n` calls of `api` since its calls were last cleared.
  bool waitForCall(const std::string& api, size_t n = 1) const {
    return testbed::waitUntil([&] { return fixture.cloud().callsTo(api).size() >= n; });
  }

  testbed::SdkFixture fixture;
  testbed::WorldMesh world{fixture.cloud()};
};

}  // namespace vanyx::mesh_test
