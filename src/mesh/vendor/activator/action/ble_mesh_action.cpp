/*
 * Gives pairing steps their shared life cycle: arm a time-out, wait, then stop and report to the
 * activator. The activator is held weakly, so a report is dropped once it is gone. Subclasses test
 * the running flag in their callbacks, which is how late answers are ignored.
 */
#include "mesh/vendor/activator/action/ble_mesh_action.h"

#include "mesh/vendor/activator/action/ble_mesh_login_action.h"
#include "mesh/vendor/activator/action/ble_mesh_modify_address.h"
#include "mesh/vendor/activator/action/ble_mesh_request_auth_key.h"
#include "mesh/vendor/activator/action/ble_mesh_set_new_mesh.h"
#include "mesh/vendor/activator/smart_ble_mesh_activator.h"

namespace vanyx {

namespace {
constexpr std::string_view kVmeshActionTimeoutKey = "handleActionTimeout";
}  // namespace

void VanyxBLEMeshAction::armTimeout(Duration timeout) {
  running_ = true;
  // Clearing earlier calls first means that arming twice restarts the wait instead of leaving two
  // timers.
  delayed_.cancelAll();
  std::weak_ptr<VanyxBLEMeshAction> weak = weak_from_this();
  // A weak capture keeps a pending timer from prolonging the action's life.
  delayed_.perform(std::string(kVmeshActionTimeoutKey), timeout, [weak] {
    auto self = weak.lock();
    if (self && self->running_) self->handleActionTimeout();
  });
}

void VanyxBLEMeshAction::stop() {
  running_ = false;
  cancelTimeoutHandler();
}

void VanyxBLEMeshAction::sendMessage(int64_t message) {
  // The activator may release its reference while handling the message; this one keeps the action
  // alive until the method returns.
  auto keep = shared_from_this();
  // Stopping comes first, so a callback triggered by the report already finds the action ended.
  stop();
  if (auto owner = activator()) owner->handleMessage(message);
}

void VanyxBLEMeshAction::failWithCode(int64_t code, const std::string& step) {
  auto keep = shared_from_this();
  stop();
  if (auto owner = activator()) owner->finishActiveWithErrorCode(code, step);
}

void VanyxBLEMeshAction::failWithError(const VanyxError& error, const std::string& step) {
  auto keep = shared_from_this();
  stop();
  if (auto owner = activator()) owner->finishActiveWithError(error, step);
}

std::shared_ptr<VanyxSmartBleMeshChannel> VanyxBLEMeshAction::channel() const {
  auto owner = activator();
  return owner ? owner->channel() : nullptr;
}

// Names must match exactly. The new action still needs its activator set before execute().
std::shared_ptr<VanyxBLEMeshAction> vanyxsdk_makeVendorMeshAction(std::string_view className) {
  if (className == "VanyxBLEMeshLoginAction") return std::make_shared<VanyxBLEMeshLoginAction>();
  if (className == "VanyxBLEMeshRequestAuthKey") return std::make_shared<VanyxBLEMeshRequestAuthKey>();
  if (className == "VanyxBLEMeshModifyAddress") return std::make_shared<VanyxBLEMeshModifyAddress>();
  if (className == "VanyxBLEMeshSetNewMesh") return std::make_shared<VanyxBLEMeshSetNewMesh>();
  return nullptr;
}

}  // namespace vanyx
