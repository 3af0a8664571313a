/*
 * Performs a single login by driving an activator in login mode with a list of one node, acting as
 * that activator's delegate and passing the result on to its own. The activator is kept and reused
 * for later landings.
 */
#include "mesh/vendor/activator/smart_ble_mesh_lander.h"

namespace vanyx {

std::shared_ptr<VanyxSmartBleMeshActivator> VanyxSmartBleMeshLander::activator() {
  if (!activator_) activator_ = VanyxSmartBleMeshActivator::initWithActivatorModel({});
  return activator_;
}

void VanyxSmartBleMeshLander::landWithDeviceModel(const VanyxBleMeshDeviceModelPtr& device,
                                                  const std::string& meshName, const std::string& meshPassword) {
  // Set before the run starts, because the callbacks hand this device to the delegate.
  landDevice_ = device;
  VanyxSmartBleMeshActivatorModel model;
  model.meshNameForActivator = meshName;
  model.meshPasswordForActivator = meshPassword;
  auto run = activator();
  run->setActivatorModel(std::move(model));
  // Type, credentials and delegate must be in place before the start, which picks the actions by
  // type.
  run->setActivatorType(VanyxSmartBleMeshActivatorTypeLogin);
  // The activator holds its delegate weakly, so owning the activator here creates no cycle.
  run->setDelegate(weak_from_this());
  run->startActiveWithDevList({device});
}

void VanyxSmartBleMeshLander::registCustomCodeForFetchNodeIdWithCompletion(VanyxBLEMeshNodeIdCompletion completion) {
  // The interface requires this method, though the login chain contains no address step that would
  // ask for it.
  completion(1, std::nullopt);
}

void VanyxSmartBleMeshLander::activatorDidReciveMessage(VanyxSmartBleMeshActivator&, int64_t message) {
  // The login-only run sends message 0 and nothing after it: that is the landing.
  if (message != kVanyxBLEMeshMessageLoggedIn) return;
  if (auto target = delegate_.lock()) target->landerDidLandDevice(*this, landDevice_);
}

void VanyxSmartBleMeshLander::activatorDidFailedToActiveDevice(VanyxSmartBleMeshActivator&,
                                                               const VanyxBleMeshDeviceModelPtr&,
                                                               const VanyxError& error) {
  if (auto target = delegate_.lock()) target->landerDidFailedToLandDevice(*this, landDevice_, error);
}

}  // namespace vanyx
