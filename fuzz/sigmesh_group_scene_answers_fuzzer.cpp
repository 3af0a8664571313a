// Feeds the SIG mesh manager the nodes' and gateways' answers to its scene, linkage and switch requests.
// The first byte picks the entry: even, a vendor answer D1 D0 07 (the rest its payload) from node 0010
// while a scene transfer waits for 0010 and 0018 (bit 1 set) or a linkage request waits; odd with bit 1
// set, a node's group list (Config Vendor Model Subscription List parameters) handed to the manager as the
// stack does; odd otherwise, a gateway's answer to a proxy or relay switch (the rest as JSON text) with a
// stored request of message id 7 from gateway "gw-1". Invariants: the scene tallies never hold more answers than nodes asked, and a gateway
// answer either leaves the stored request alone or removes it, never adds one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/notification_center.h"
#include "mesh/sig/access_message_parser.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const auto manager = VanyxSmartSIGMeshManager::create("fuzz-scenes");
  static const auto node = ProvisionedMeshNode::initWithBLEPeripheral(nullptr, nullptr, manager->meshState(), {});
  const Bytes rest(data + 1, data + size);
  if (data[0] % 2 == 0) {
    const std::vector<std::string> asked = data[0] & 0x02 ? std::vector<std::string>{"0010", "0018"}
                                                          : std::vector<std::string>{};
    manager->setSceneNodeIds(asked);
    for (int i = 0; i < 3; ++i)
      manager->proxyNodeReceivedCustomOpCode(*node, Bytes{0xD1, 0xD0, 0x07}, rest, Bytes{0x00, 0x10});
    if (manager->succSceneNodeIds().size() + manager->failSceneNodeIds().size() > 3 * asked.size()) std::abort();
    return 0;
  }
  if (data[0] & 0x02) {
    const auto list = VendorModelSubscriptionListMessage::initWithPayload(rest, Bytes{0x00, 0x10});
    for (const auto& group : list->subscriptionList)
      if (group.size() != 4) std::abort();
    manager->proxyNodeReceivedNodeSubsriptionGroupList(*node, list->subscriptionList, Bytes{0x00, 0x10}, std::nullopt);
    return 0;
  }
  auto task = std::make_shared<VanyxSmartMeshMessageTask>();
  task->msgId = 7;
  task->nodeId = "0010";
  task->gatewayId = "gw-1";
  manager->setProxyRelyaMessageInfo("7", task);
  Notification notification;
  notification.object = Value::parse(rest.begin(), rest.end(), nullptr, false);
  notification.userInfo = Value{{"devId", "gw-1"}};
  manager->mqttMessageResponse(notification);
  if (manager->proxyRelyaMessageInfo().size() > 1) std::abort();
  return 0;
}
