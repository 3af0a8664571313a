/*
 * Assembles proxy configuration messages from the node's mesh state and writes them over its link,
 * reads the firmware revision through the node's agent, and passes update bytes on to the plain
 * update characteristic. The whole filter is three runs of the single-message function, each
 * stopping at the first write that the link refuses. No state is kept here; the mesh state, the
 * agent and the link belong to the node passed in.
 */
#include "mesh/sig_manager/ota/provisioned_mesh_node_ota.h"

#include "ble/platform/agent.h"
#include "foundation/gcc12_copy_warnings.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "mesh/sig/access_message_pdu.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/ota/mesh_ota_packets.h"

namespace vanyx {

void vanyxsdk_meshNodeSetFilter(ProvisionedMeshNode& node, const Bytes& destination, const Bytes& whiteAddress) {
  const auto& state = node.meshStateManager();
  if (!state) return;
  const auto pdus = whiteAddress.empty() ? SetFilterTypeMessage::assemblePayloadWithMeshState(*state, destination)
                                         : SetFilterTypeMessage::assemblePayloadWithMeshState(*state, destination,
                                                                                             whiteAddress);
  if (!pdus) return;
  for (const auto& pdu : *pdus) {
    VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, " --- sendFilter {}", vanyxsdk_hexString(pdu));
    // The leading byte goes before each PDU, so a message that needs several PDUs repeats it in
    // every write.
    Bytes out{0x02};
    // GCC 12 reports the insert's reallocation against the short buffer it leaves (a false positive).
    VANYX_GCC12_COPY_WARNINGS_OFF
    out.insert(out.end(), pdu.begin(), pdu.end());
    VANYX_GCC12_COPY_WARNINGS_ON
    if (!node.writeData(out)) {
      VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, " --- sendFilter not sent: the node's link is down");
      // The remaining PDUs of this message are dropped; the caller is not told, because nothing is
      // returned.
      return;
    }
  }
}

void vanyxsdk_meshNodeSendFilter(ProvisionedMeshNode& node, const Bytes& destination) {
  vanyxsdk_meshNodeSetFilter(node, destination, {});
  const auto& state = node.meshStateManager();
  // The source address is read before the call is made, so the null check inside the called
  // function would come too late.
  if (state) vanyxsdk_meshNodeSetFilter(node, destination, state->sourceAddress());
  vanyxsdk_meshNodeSetFilter(node, destination, Bytes{0xFF, 0xFF});
}

void vanyxsdk_meshNodeReadFirmwareVersion(ProvisionedMeshNode& node,
                                          std::function<void(const std::string& version, const Bytes& extra)> block) {
  auto agent = node.agent();
  if (!agent) {
    // Posted even from the main thread, so the block does not run before this function has
    // returned.
    if (block) mainQueue()->async([block] { block("", {}); });
    return;
  }
  agent->readDataFromPeriphreral(node.peripheral(), kVanyxMeshFirmwareRevisionCharacteristic,
                                 kVanyxMeshDeviceInfoService,
                                 [block](const Bytes& value, const std::optional<VanyxError>& error) {
                                   // On an error the value is replaced by empty bytes, so whatever
                                   // came with the error is not parsed as a version.
                                   const auto revision = vanyxsdk_meshFirmwareRevision(error ? Bytes{} : value);
                                   VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "read SIG Mesh device firmware version {}",
                                              revision.version);
                                   if (block) block(revision.version, revision.extra);
                                 });
}

bool vanyxsdk_meshNodeWriteOTAData(ProvisionedMeshNode& node, const Bytes& data) {
  return node.writeDataTo(data, kVanyxMeshOTAPlainCharacteristic, kVanyxMeshOTAPlainService);
}

}  // namespace vanyx
