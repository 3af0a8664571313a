#include "testbed/ble/mesh/simulated_mesh_image_node.h"

namespace vanyx::testbed {

void SimulatedMeshImageNode::addSecureService() {}
bool SimulatedMeshImageNode::isSecureWrite(const VirtualGattRequest&) const { return false; }
void SimulatedMeshImageNode::takeSecureSubpacket(const Bytes&) {}

}  // namespace vanyx::testbed
