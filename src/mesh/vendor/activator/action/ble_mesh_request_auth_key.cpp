/*
 * Fetches the node's auth key by writing a request frame and waiting for a notification that says
 * whether the key arrived. The answer and the time-out both draw on the single retry kept in
 * isRetry_, and a retry goes through execute() again. The flag is reset wherever the step ends, so
 * a later run of the same object has its retry back.
 */
#include "mesh/vendor/activator/action/ble_mesh_request_auth_key.h"

#include "mesh/vendor/activator/smart_ble_mesh_activator.h"
#include "mesh/vendor/channel/ble_mesh_context.h"
#include "mesh/vendor/channel/ble_mesh_notify_data_parse_service.h"
#include "mesh/vendor/channel/smart_ble_mesh_channel.h"
#include "mesh/vendor/command/ble_mesh_command.h"

namespace vanyx {

namespace {
constexpr std::string_view kVmeshStepAuthKey = "mesh_auth_key_get";
}  // namespace

VanyxBLEMeshRequestAuthKey::VanyxBLEMeshRequestAuthKey() {
  observer_ = NotificationCenter::defaultCenter().addObserver(
      std::string(kVanyxBLEMeshRequestAuthKeyNotification),
      [this](const Notification& n) { didReciveAuthKey(n.object.is_boolean() && n.object.get<bool>()); });
}

void VanyxBLEMeshRequestAuthKey::execute() {
  armTimeout(std::chrono::seconds(5));
  const auto node = VanyxBLEMeshContext::sharedInstance().peripheral();
  requestAuthKey(node ? node->type() : 0);
}

bool VanyxBLEMeshRequestAuthKey::checkNeedRetry() {
  if (isRetry_) return false;
  isRetry_ = true;
  return true;
}

void VanyxBLEMeshRequestAuthKey::requestAuthKey(uint32_t type) {
  // Empties the shared context first, so that key data left from an earlier request cannot pass
  // for the answer to this one.
  VanyxBLEMeshContext::sharedInstance().clearAuthKeyData();
  VanyxBLEMeshCommand command;
  command.commandType = VanyxBLEMeshCommandTypeGetAuthKey;
  command.address = 0;
  command.pcc = vanyxsdk_vendorMeshPccText(type);
  command.dataParams = {"00"};
  command.logDescription = "Get_AuthKey";
  const auto frame = command.command();
  auto link = channel();
  if (!frame || !link) {
    isRetry_ = false;
    failWithCode(3099, std::string(kVmeshStepAuthKey));
    return;
  }
  link->writeData(*frame, true, kVanyxBLEMeshIndexCommand, nullptr);
}

void VanyxBLEMeshRequestAuthKey::didReciveAuthKey(bool ok) {
  if (!running()) return;
  // Stops the timer of the attempt just answered; a retry arms its own in execute().
  cancelTimeoutHandler();
  if (ok) {
    isRetry_ = false;
    sendMessage(kVanyxBLEMeshMessageAuthKey);
  } else if (checkNeedRetry()) {
    execute();
  } else {
    isRetry_ = false;
    failWithCode(3093, std::string(kVmeshStepAuthKey));
  }
}

void VanyxBLEMeshRequestAuthKey::handleActionTimeout() {
  // Silence twice, or silence after a refusal, ends in 4011; a refusal with the retry already
  // spent ends in 3093.
  if (checkNeedRetry()) {
    execute();
    return;
  }
  isRetry_ = false;
  failWithCode(4011, std::string(kVmeshStepAuthKey));
}

}  // namespace vanyx
