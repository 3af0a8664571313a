// VanyxSmartBleMeshSearch: scans for vendor-mesh nodes advertising one mesh name (exactly, case included) on
// the "BLE_MESH" agent and reports each node once, as a device model, to its delegate on the main queue. The
// list of nodes found survives a time-out and a new start; only stopSearch or cleanSearchDevice empties it.
// Used on the main queue.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "foundation/delayed_calls.h"
#include "mesh/vendor/model/ble_mesh_device_model.h"

namespace vanyx {

class VanyxBLEAgent;

class VanyxSmartBleMeshSearchDelegate {
 public:
  virtual ~VanyxSmartBleMeshSearchDelegate() = default;
  virtual void didDiscoverDevice(const VanyxBleMeshDeviceModelPtr& /*device*/) {}
};

class VanyxSmartBleMeshSearch : public std::enable_shared_from_this<VanyxSmartBleMeshSearch> {
 public:
  VanyxSmartBleMeshSearch() = default;
  ~VanyxSmartBleMeshSearch();
  VanyxSmartBleMeshSearch(const VanyxSmartBleMeshSearch&) = delete;
  VanyxSmartBleMeshSearch& operator=(const VanyxSmartBleMeshSearch&) = delete;

  // Made on first use from the hub with the key "BLE_MESH".
  std::shared_ptr<VanyxBLEAgent> agent();
  // Platform identifier text to the node found under it (a copy).
  std::map<std::string, VanyxBleMeshDeviceModelPtr> searchedDevices() const { return searchedDevices_; }

  const std::string& meshName() const { return meshName_; }
  void setMeshName(std::string name) { meshName_ = std::move(name); }
  // Seconds; 0 or less: scan until stopped.
  double timeout() const { return timeout_; }
  void setTimeout(double seconds) { timeout_ = seconds; }
  void setDelegate(std::weak_ptr<VanyxSmartBleMeshSearchDelegate> delegate) { delegate_ = std::move(delegate); }

  // Scans for meshName() (the factory name when empty); with a time-out above 0, stops scanning then.
  void startSearch();
  // Cancels the time-out, forgets the nodes found and stops scanning.
  void stopSearch();
  void cleanSearchDevice() { searchedDevices_.clear(); }
  // Stops scanning only: the nodes found are kept and the delegate is not told.
  void onDiscoverTimeOut();

 private:
  void handleDiscoveredDevice(const std::shared_ptr<VanyxBLEPeripheral>& peripheral);

  std::shared_ptr<VanyxBLEAgent> agent_;
  std::map<std::string, VanyxBleMeshDeviceModelPtr> searchedDevices_;
  std::string meshName_;
  double timeout_ = 0;
  std::weak_ptr<VanyxSmartBleMeshSearchDelegate> delegate_;
  DelayedCalls delayed_;
};

}  // namespace vanyx
