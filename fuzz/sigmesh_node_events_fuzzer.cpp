// Feeds the SIG mesh manager's node-event handling arbitrary messages. The first byte picks the entry: 0 a
// custom opcode of three bytes then its payload (the vendor answer D1 D0 07 among them), 1 a custom opcode of
// two bytes (the relay state 80 28 among them), 2 a vendor status (the group answer 82 02 and the proxy state
// 07 00), 3 a fitting message, 4 a time or daylight-saving request; a first byte of F0 or above is the
// group step's answer during pairing (the node's id, 86 01, the status), and with bit 0x40 set the custom
// opcodes meet a scene transfer waiting for two nodes. The sender has no device and no proxy is connected,
// so nothing is reported or sent. Invariants: a fitting message's fields are empty or whole, a time or
// daylight-saving answer is empty or 24 hex digits, and a group answer never leaves a wait behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const auto manager = VanyxSmartSIGMeshManager::create("fuzz-mesh");
  static const auto node = ProvisionedMeshNode::initWithBLEPeripheral(nullptr, nullptr, manager->meshState(), {});
  static const auto pairing = [] {
    auto device = std::make_shared<VanyxSmartSIGMeshDiscoverDeviceInfo>();
    device->nodeId = "7ff8";
    return ProvisionedMeshNode::initWithDevInfo(device, Bytes(16, 0x00), nullptr, manager->meshState(), {});
  }();
  const Bytes source{0x7f, 0xf8};
  const Bytes rest(data + 1, data + size);
  if (data[0] >= 0xF0) {
    manager->aNodeHandleAddGroupData(*pairing, rest);
    if (manager->pendingGroupAddressWaits() != 0) std::abort();
    return 0;
  }
  manager->setSceneNodeIds(data[0] & 0x40 ? std::vector<std::string>{"7ff8", "0001"} : std::vector<std::string>{});
  switch (data[0] % 5) {
    case 0:
    case 1: {
      const size_t opLength = data[0] % 5 == 0 ? 3 : 2;
      if (rest.size() < opLength) return 0;
      manager->proxyNodeReceivedCustomOpCode(*node, Bytes(rest.begin(), rest.begin() + opLength),
                                             Bytes(rest.begin() + opLength, rest.end()), source);
      break;
    }
    case 2:
      manager->proxyNodeReceivedCustomVendorStatus(*node, rest, source);
      break;
    case 3: {
      const auto model = VanyxSmartSIGMeshManager::fittingMessageFromData(rest);
      if (!model.mac.empty() && model.mac.size() != 12) std::abort();
      if (!model.authDeviceS1.empty() && model.authDeviceS1.size() != 4) std::abort();
      manager->hanleFittingMessage(rest, "7ff8");
      break;
    }
    default: {
      const std::string answer = manager->synchronizeTimeZoneWithData(rest);
      if (!answer.empty() && answer.size() != 24) std::abort();
      const std::string daylight = manager->synchronizedaylightSavingTimeWithData(rest);
      if (!daylight.empty() && daylight.size() != 24) std::abort();
      manager->reportDpsFromReceivedData(rest, source);
      break;
    }
  }
  return 0;
}
