// Feeds arbitrary bytes to the phone's SIG mesh receiving layers under a fixed key set (the Mesh Profile
// sample network: the phone at 0x1201, a node at 0x0003 with its device key, one application key). The
// input is a run of network PDUs, each preceded by its length byte; each goes through the network, lower
// and upper transport layers and the access parser, the first one also as a proxy configuration message.
// The manual clock holds every timer, so a run depends on its input alone. Any crash or sanitizer report is
// a finding.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/clock.h"
#include "mesh_sample_network.h"
#include "foundation/hex.h"
#include "mesh/sig/lower_transport_layer.h"
#include "mesh/sig/mesh_node_writer.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/network_layer.h"

using namespace vanyx;

namespace {

class DroppingWriter : public MeshNodeWriter {
 public:
  bool writeData(const Bytes&) override { return true; }  // the link takes every piece
  size_t maximumWriteValueLength() const override { return 20; }
  std::string nodeId() const override { return nodeId_; }
  void setNodeId(std::string nodeId) override { nodeId_ = std::move(nodeId); }

 private:
  std::string nodeId_;
};

struct World {
  World() {
    state = fuzz::sampleNetworkState("vanyx-mesh-fuzz");
    state->setIvIndex(vanyxsdk_dataFromHexString("12345678"));
  }
  ManualClock clock;
  std::shared_ptr<MeshStateManager> state;
  std::shared_ptr<DroppingWriter> writer = std::make_shared<DroppingWriter>();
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
  auto layer = NetworkLayer::initWithStateManager(w.state);
  layer->setIvIndex(w.state->ivIndex());
  layer->setNode(w.writer);
  size_t at = 0;
  bool first = true;
  while (at < size) {
    const size_t length = data[at++];
    const size_t take = std::min(length, size - at);
    const Bytes pdu(data + at, data + at + take);
    at += take;
    if (first) layer->handleProxyConfiguration(pdu);
    first = false;
    (void)layer->incomingPDU(pdu);
  }
  return 0;
}
