// VanyxSmartBleMeshLander: logs in to one vendor-mesh node with given credentials through a login-only
// activator of its own, and reports the outcome to its delegate: landed once the login succeeded (message
// 0), failed with the activator's error otherwise. Runs on the main queue.
#pragma once

#include <memory>
#include <string>

#include "mesh/vendor/activator/smart_ble_mesh_activator.h"

namespace vanyx {

class VanyxSmartBleMeshLander;

class VanyxSmartBleMeshLanderDelegate {
 public:
  virtual ~VanyxSmartBleMeshLanderDelegate() = default;
  virtual void landerDidLandDevice(VanyxSmartBleMeshLander&, const VanyxBleMeshDeviceModelPtr&) {}
  virtual void landerDidFailedToLandDevice(VanyxSmartBleMeshLander&, const VanyxBleMeshDeviceModelPtr&,
                                           const VanyxError&) {}
};

class VanyxSmartBleMeshLander : public VanyxSmartBleMeshActivatorDelegate,
                                public std::enable_shared_from_this<VanyxSmartBleMeshLander> {
 public:
  static std::shared_ptr<VanyxSmartBleMeshLander> create() {
    return std::shared_ptr<VanyxSmartBleMeshLander>(new VanyxSmartBleMeshLander());
  }

  // Made on first use.
  std::shared_ptr<VanyxSmartBleMeshActivator> activator();
  VanyxBleMeshDeviceModelPtr landDevice() const { return landDevice_; }
  void setDelegate(std::weak_ptr<VanyxSmartBleMeshLanderDelegate> delegate) { delegate_ = std::move(delegate); }

  void landWithDeviceModel(const VanyxBleMeshDeviceModelPtr& device, const std::string& meshName,
                           const std::string& meshPassword);

  // VanyxSmartBleMeshActivatorDelegate
  // Always node id 1, at once.
  void registCustomCodeForFetchNodeIdWithCompletion(VanyxBLEMeshNodeIdCompletion completion) override;
  void activatorDidReciveMessage(VanyxSmartBleMeshActivator&, int64_t message) override;
  void activatorDidFailedToActiveDevice(VanyxSmartBleMeshActivator&, const VanyxBleMeshDeviceModelPtr&,
                                        const VanyxError& error) override;

 private:
  VanyxSmartBleMeshLander() = default;
  std::shared_ptr<VanyxSmartBleMeshActivator> activator_;
  VanyxBleMeshDeviceModelPtr landDevice_;
  std::weak_ptr<VanyxSmartBleMeshLanderDelegate> delegate_;
};

}  // namespace vanyx
