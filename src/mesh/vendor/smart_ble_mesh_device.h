// VanyxSmartBLEMeshDevice: the kit device object of vendor mesh devices (device type 6). DP publishes go to
// the user's current mesh object, which picks the road; removal, reset and firmware-update preparation go to
// the shared vendor mesh manager. The object keeps no state: everything is read from the device's record.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "device/smart_device.h"
#include "mesh/sig_manager/mesh_device_cache_service.h"

namespace vanyx {

class VanyxSmartDeviceModel;



class VanyxSmartBLEMeshDevice : public VanyxSmartDevice {
 public:
  // Type 6 only.
  static bool canHandleMessage(uint64_t deviceType);
  // None for an empty id or a device the cache lacks.
  static std::shared_ptr<VanyxSmartDevice> deviceWithDeviceId(const std::string& devId);
  // Adds the class to the device-class registry.
  static void registerDeviceClass();
  // Whether the phone is logged in to the mesh of the record (the record's isLoginMesh hook).
  static bool isLoginMesh(const VanyxSmartDeviceModel& model);
  // Installs isLoginMesh as the device record's hook.
  static void installDeviceModelHooks();

  // Nil (non-dictionary) DPs fail with 1501. Hands the DPs to the current mesh object; the cache takes them
  // at once unless they switch a non-virtual device (which shows its switch state only when it reports it).
  void publishDps(const Value& dps, uint64_t mode, VanyxSuccessHandler success, VanyxFailureError failure) override;
  // Writes the kick-out to the node and succeeds; fails with 5089 when the manager is not logged in.
  void remove(VanyxSuccessHandler success, VanyxFailureError failure) override;
  void resetFactory(VanyxSuccessHandler success, VanyxFailureError failure) override;
  bool implementsPrepareForOTA() const override { return true; }
  // Bluetooth off: the update error 5014. Otherwise scans for the node as the update target and succeeds
  // once it has logged in.
  void prepareForOTAWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) override;
  bool implementsSendOTAData() const override { return true; }
  // The manager's update of the node; its failure becomes -1 "BLEMesh send OTA data timeOut!".
  void sendOTAData(const Bytes& image, const VanyxFirmwareUpgradeModelPtr& firmware, VanyxSuccessHandler success,
                   VanyxFailureError failure) override;
  void authFittingLocalWithParams(const std::shared_ptr<VanyxSmartRemoteControlAuthParams>& params,
                                  bool cloudResult) override;
  // Vendor mesh devices have no local remote-control groups: nothing happens.
  void handleLocalGroupWithRemoteControlModel(const std::shared_ptr<VanyxSmartRemoteControlAuthParams>& params,
                                              VanyxSuccessID success, VanyxFailureError failure) override;

 private:
  explicit VanyxSmartBLEMeshDevice(std::string devId);
};

}  // namespace vanyx
