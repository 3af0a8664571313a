/*
 * Gives the node its new mesh address. execute() asks the activator's delegate for a number, and
 * replaceDeviceWithNewAddress() checks it, stores it in the shared mesh context and writes it to
 * the node as a command frame. The outcome comes back through the notification observer set up in
 * the constructor, which ends the step in didModifyAddress(). The write itself has no completion,
 * so a delivered frame does not yet count as success.
 */
#include "mesh/vendor/activator/action/ble_mesh_modify_address.h"

#include <fmt/format.h>

#include "mesh/vendor/activator/smart_ble_mesh_activator.h"
#include "mesh/vendor/channel/ble_mesh_context.h"
#include "mesh/vendor/channel/ble_mesh_notify_data_parse_service.h"
#include "mesh/vendor/channel/smart_ble_mesh_channel.h"
#include "mesh/vendor/command/ble_mesh_command.h"

namespace vanyx {

namespace {
constexpr std::string_view kVmeshStepResetNodeId = "mesh_reset_node_id";
constexpr std::string_view kVmeshStepNodeIdGet = "mesh_node_id_get";
}  // namespace

VanyxBLEMeshModifyAddress::VanyxBLEMeshModifyAddress() {
  // A payload that is not a boolean counts as a refusal, the same as false.
  observer_ = NotificationCenter::defaultCenter().addObserver(
      std::string(kVanyxBLEMeshModifyAddressNotification),
      [this](const Notification& n) { didModifyAddress(n.object.is_boolean() && n.object.get<bool>()); });
}

void VanyxBLEMeshModifyAddress::execute() {
  armTimeout(std::chrono::seconds(5));
  auto owner = activator();
  auto source = owner ? owner->delegate() : nullptr;
  if (!source) {
    failWithCode(3095, std::string(kVmeshStepResetNodeId));
    return;
  }
  // The delegate may answer late: the weak pointer and the running() test drop an answer for an
  // action that is gone or has ended.
  std::weak_ptr<VanyxBLEMeshAction> weak = weak_from_this();
  source->registCustomCodeForFetchNodeIdWithCompletion([weak](int64_t nodeId, const std::optional<VanyxError>& error) {
    auto self = std::static_pointer_cast<VanyxBLEMeshModifyAddress>(weak.lock());
    if (!self || !self->running()) return;
    if (error) {
      self->failWithError(*error, std::string(kVmeshStepNodeIdGet));
      return;
    }
    self->replaceDeviceWithNewAddress(nodeId);
  });
}

void VanyxBLEMeshModifyAddress::replaceDeviceWithNewAddress(int64_t address) {
  // The address is sent as one byte of two hex digits: 1 becomes "01" and 255 "ff", while 256
  // would need three.
  if (address < 1 || address > 255) {
    failWithCode(3094, std::string(kVmeshStepResetNodeId));
    return;
  }
  auto& context = VanyxBLEMeshContext::sharedInstance();
  // Stored before the frame is built, so the context keeps the new address even when the step then
  // ends with 3099.
  context.setNewAddress(static_cast<uint32_t>(address));
  const auto node = context.peripheral();
  VanyxBLEMeshCommand command;
  command.commandType = VanyxBLEMeshCommandTypeSetAddress;
  command.address = 0;
  command.pcc = vanyxsdk_vendorMeshPccText(node ? node->type() : 0);
  command.dataParams = {fmt::format("{:02x}", address)};
  command.logDescription = "Distribute_Address";
  const auto frame = command.command();
  auto link = channel();
  if (!frame || !link) {
    failWithCode(3099, std::string(kVmeshStepResetNodeId));
    return;
  }
  link->writeData(*frame, true, kVanyxBLEMeshIndexCommand, nullptr);
}

void VanyxBLEMeshModifyAddress::didModifyAddress(bool ok) {
  if (!running()) return;
  if (ok)
    sendMessage(kVanyxBLEMeshMessageAddress);
  else
    failWithCode(3095, std::string(kVmeshStepResetNodeId));
}

void VanyxBLEMeshModifyAddress::handleActionTimeout() { failWithCode(4012, std::string(kVmeshStepResetNodeId)); }

}  // namespace vanyx
