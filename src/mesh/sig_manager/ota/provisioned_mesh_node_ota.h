// The firmware update's operations on a proxy node connection (ProvisionedMeshNode): the proxy filter for
// the update, the firmware revision read over the Device Information service, and writes to the plain
// update characteristic.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "foundation/bytes.h"

namespace vanyx {

class ProvisionedMeshNode;

// Set Filter Type (accept list), then Add Addresses with the phone's own unicast address, then Add
// Addresses with FF FF; each to `destination`, each written as a proxy configuration message (02 · PDU).
void vanyxsdk_meshNodeSendFilter(ProvisionedMeshNode& node, const Bytes& destination);
// One of the messages above: Set Filter Type when `whiteAddress` is empty, else Add Addresses with it.
void vanyxsdk_meshNodeSetFilter(ProvisionedMeshNode& node, const Bytes& destination, const Bytes& whiteAddress);
// Reads characteristic 2A26 of 180A; `block` gets the version text and the bytes from 6 on (both empty when
// the read failed), once, on the main queue.
void vanyxsdk_meshNodeReadFirmwareVersion(ProvisionedMeshNode& node,
                                          std::function<void(const std::string& version, const Bytes& extra)> block);
// Writes `data` to the plain update characteristic without response, in its place among the node's pieces
// (ProvisionedMeshNode::writeDataTo); false when the node's link is down.
[[nodiscard]] bool vanyxsdk_meshNodeWriteOTAData(ProvisionedMeshNode& node, const Bytes& data);

}  // namespace vanyx
