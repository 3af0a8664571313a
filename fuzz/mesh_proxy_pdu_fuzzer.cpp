// Feeds arbitrary notifications to a proxy node's state: proxy SAR reassembly, routing by message type,
// the secure network beacon check and network decoding under the Mesh Profile sample network. The input is
// a run of notifications, each preceded by its length byte; the whole input is also judged as a beacon.
// The manual clock holds every timer. Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/clock.h"
#include "mesh_sample_network.h"
#include "foundation/hex.h"
#include "mesh/sig/lower_transport_layer.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/network_layer.h"
#include "mesh/sig/sig_mesh_proxy_state.h"

using namespace vanyx;

namespace {

class QuietNode : public ProvisionedMeshNodeProtocol {
 public:
  bool writeData(const Bytes&) override { return true; }  // the link takes every piece
  size_t maximumWriteValueLength() const override { return 20; }
  std::string nodeId() const override { return nodeId_; }
  void setNodeId(std::string nodeId) override { nodeId_ = std::move(nodeId); }
  void nodeShouldDisconnect() override {}
  void receivedConfigStautsMessage(const std::shared_ptr<StatusMessageProtocol>&) override {}
  void receivedControlStautsMessage(const std::shared_ptr<StatusMessageProtocol>&) override {}

 private:
  std::string nodeId_;
};

struct World {
  World() {
    state = fuzz::sampleNetworkState("vanyx-mesh-proxy-fuzz");
  }
  ManualClock clock;
  std::shared_ptr<MeshStateManager> state;
  std::shared_ptr<QuietNode> node = std::make_shared<QuietNode>();
};

World& world() {
  static World* w = new World();
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  NetworkLayer::resetForTesting();
  LowerTransportLayer::resetForTesting();
  w.state->clearReplayLists();
  w.state->setIvIndex(vanyxsdk_dataFromHexString("12345677"));
  auto state = VanyxSIGMeshSessionState::initWithTargetProxyNode(w.node, w.state, vanyxsdk_dataFromHexString("0003"));
  size_t at = 0;
  while (at < size) {
    const size_t length = data[at++];
    const size_t take = std::min(length, size - at);
    state->handleRecivedData(Bytes(data + at, data + at + take));
    at += take;
  }
  (void)state->ivIndexUpdate(Bytes(data, data + size));
  return 0;
}
