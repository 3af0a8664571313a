// The firmware update's test world: the proxy node's world with the image-taking node in front of the
// network (plain or secure update service), connected as the phone's proxy on the virtual radio, on the
// manual clock; and an outcome recorder for the update's blocks.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "mesh/mesh_proxy_fixture.h"
#include "testbed/ble/mesh/simulated_mesh_image_node.h"

namespace vanyx::mesh_test {

using testbed::SimulatedMeshImageNode;

// How often each outcome block ran and with what.
struct OtaOutcome {
  struct State {
    std::mutex mutex;
    int successes = 0;
    int failures = 0;
    int64_t index = 0;
    std::optional<VanyxError> error;
    std::vector<int64_t> progress;
  };
  std::shared_ptr<State> s = std::make_shared<State>();

  std::function<void(int64_t)> indexSuccess() const {
    return [s = s](int64_t index) {
      std::lock_guard lock(s->mutex);
      ++s->successes;
      s->index = index;
    };
  }
  std::function<void()> done() const {
    return [s = s] {
      std::lock_guard lock(s->mutex);
      ++s->successes;
    };
  }
  std::function<void()> failed() const {
    return [s = s] {
      std::lock_guard lock(s->mutex);
      ++s->failures;
    };
  }
  std::function<void(const VanyxError&)> failure() const {
    return [s = s](const VanyxError& e) {
      std::lock_guard lock(s->mutex);
      ++s->failures;
      s->error = e;
    };
  }
  std::function<void(int64_t)> progressBlock() const {
    return [s = s](int64_t p) {
      std::lock_guard lock(s->mutex);
      s->progress.push_back(p);
    };
  }
  int successes() const {
    std::lock_guard lock(s->mutex);
    return s->successes;
  }
  int failures() const {
    std::lock_guard lock(s->mutex);
    return s->failures;
  }
  int64_t index() const {
    std::lock_guard lock(s->mutex);
    return s->index;
  }
  std::optional<VanyxError> error() const {
    std::lock_guard lock(s->mutex);
    return s->error;
  }
  std::vector<int64_t> progress() const {
    std::lock_guard lock(s->mutex);
    return s->progress;
  }
};

// Fault switches set by `set` on the defaults.
inline SimulatedMeshImageNode::Faults withFaults(const std::function<void(SimulatedMeshImageNode::Faults&)>& set) {
  SimulatedMeshImageNode::Faults faults;
  set(faults);
  return faults;
}

// An image of `length` bytes that no two offsets share by accident.
inline Bytes otaImage(size_t length) {
  Bytes image(length);
  for (size_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  return image;
}

class MeshOtaTest : public MeshProxyNodeTest {
 protected:
  void makeImageNetwork(SimulatedMeshImageNode::Config config) {
    a = meshNode(kNode, kWorldDevKey, {{{0x0000, 0x1000, 0x1300}, {0x07D00004}}});
    b = meshNode(kNodeB, kDevKeyB, {{{0x0000, 0x1000}, {}}});
    auto network = testbed::SimulatedMeshNetwork::create();
    network->join(a);
    network->join(b);
    image = SimulatedMeshImageNode::create(*air, network, a, kWorldNetKey, 1, config);
    proxy = image;
  }
  void connectImageNode(SimulatedMeshImageNode::Config config = {}) {
    makeImageNetwork(config);
    connect(true);
  }

  std::shared_ptr<SimulatedMeshImageNode> image;
};

}  // namespace vanyx::mesh_test
