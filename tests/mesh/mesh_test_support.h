// What the mesh suites share: a fresh settings store, the manual clock, empty process-wide mesh tables, and
// a node connection whose writes the test carries to a MeshNodeCore or inspects.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "foundation/hex.h"
#include "foundation/sdk_paths.h"
#include "mesh/sig/lower_transport_layer.h"
#include "mesh/sig/mesh_node_writer.h"
#include "mesh/sig/mesh_settings.h"
#include "mesh/sig/network_layer.h"
#include "mesh/sig_manager/ble_mesh_sig_mesh.h"
#include "testbed/sdk_fixture.h"

namespace vanyx::mesh_test {

inline Bytes H(std::string_view hex) { return vanyxsdk_dataFromHexString(hex); }

// Every write is kept; a sink (a node core, say) may take each one as it is written.
class RecordingNodeWriter : public MeshNodeWriter {
 public:
  explicit RecordingNodeWriter(size_t maximum = 20) : maximum_(maximum) {}
  bool writeData(const Bytes& data) override {
    std::function<void(const Bytes&)> sink;
    {
      std::lock_guard lock(mutex_);
      writes_.push_back(data);
      sink = sink_;
    }
    if (sink) sink(data);
    return true;
  }
  size_t maximumWriteValueLength() const override { return maximum_; }
  std::string nodeId() const override {
    std::lock_guard lock(mutex_);
    return nodeId_;
  }
  void setNodeId(std::string nodeId) override {
    std::lock_guard lock(mutex_);
    nodeId_ = std::move(nodeId);
  }
  std::vector<Bytes> takeWrites() {
    std::lock_guard lock(mutex_);
    return std::exchange(writes_, {});
  }
  void setSink(std::function<void(const Bytes&)> sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
  }

 private:
  mutable std::mutex mutex_;
  size_t maximum_;
  std::vector<Bytes> writes_;
  std::string nodeId_;
  std::function<void(const Bytes&)> sink_;
};

class MeshLayersTest : public ::testing::Test {
 protected:
  MeshLayersTest() {
    VanyxSDKPaths::setDataDirectory(data_.path());
    reset();
  }
  ~MeshLayersTest() override { reset(); }

  static void reset() {
    NetworkLayer::resetForTesting();
    LowerTransportLayer::resetForTesting();
    VanyxSmartBleMeshSIGMesh::removeAllForTesting();
    VanyxSIGMeshSettings::sharedInstance().resetForTesting();
  }

  testbed::TempDir data_{"vanyx-mesh"};
  ManualClock clock_;
};

}  // namespace vanyx::mesh_test
