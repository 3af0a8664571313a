// Feeds arbitrary access messages to the proxy node's dispatch: byte 0 picks a new or a proxied node and
// how many opcode bytes follow (1 to 3), then the opcode and the parameters; the message is parsed as the
// access parser does and handed to the configuration and control dispatch, whose handlers decode it for a
// response handler. The manual clock holds every timer. Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "foundation/clock.h"
#include "foundation/hex.h"
#include "foundation/sdk_paths.h"
#include "mesh/sig/access_message_parser.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"

using namespace vanyx;

namespace {

struct World {
  World() {
    const auto dir = std::filesystem::temp_directory_path() / "vanyx-mesh-dispatch-fuzz";
    std::filesystem::create_directories(dir);
    VanyxSDKPaths::setDataDirectory(dir);
    state = MeshStateManager::create();
    state->setUnicastAddr(vanyxsdk_dataFromHexString("0003"));
    state->setTidMessage("7", vanyxsdk_dataFromHexString("0102"));
  }
  ManualClock clock;
  std::shared_ptr<MeshStateManager> state;
  std::shared_ptr<ProvisionedMeshNodeResponseHandler> handler = std::make_shared<ProvisionedMeshNodeResponseHandler>();
  std::shared_ptr<ProvisionedMeshNodeDelegate> delegate = std::make_shared<ProvisionedMeshNodeDelegate>();
};

World& world() {
  static World* w = new World();
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  World& w = world();
  auto node = ProvisionedMeshNode::initWithBLEPeripheral(nullptr, Bytes(16, 0x11), nullptr, w.state, w.delegate);
  node->isProxyed = data[0] & 0x01;
  node->setReponseHandler(w.handler);
  const size_t opLength = std::min<size_t>(1 + ((data[0] >> 1) % 3), size - 1);
  const Bytes opcode(data + 1, data + 1 + opLength);
  const Bytes params(data + 1 + opLength, data + size);
  const Bytes source = vanyxsdk_dataFromHexString("0003");
  // The parser presents a one-byte opcode below 0x80 and two bytes otherwise, as the upper transport does.
  const Bytes presented(opcode.begin(), opcode.begin() + std::min<size_t>(opcode.size(), opcode[0] < 0x80 ? 1 : 2));
  Bytes rest(opcode.begin() + static_cast<ptrdiff_t>(presented.size()), opcode.end());
  rest.insert(rest.end(), params.begin(), params.end());
  auto message = AccessMessageParser().parseData(rest, presented, source);
  if (!message) return 0;
  message->setVendorOpCode(opcode);
  message->setVendorPayload(params);
  if (message->isConfigMessage()) {
    node->receivedConfigStautsMessage(message);
  } else {
    node->receivedControlStautsMessage(message);
  }
  return 0;
}
