// VanyxSmartSIGMeshDevice: the kit device object of SIG mesh devices (device types 11 and 12). It turns the
// generic device operations (publish, connect, disconnect, remove, reset, firmware-update preparation and
// data) into calls on the SIG mesh manager of the device's mesh, looked up anew on each call.
// VanyxSmartSIGMeshAPMUtil finds a device id from a node id for the manager's diagnostics.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "device/smart_device.h"
#include "device_model/records/schema_model.h"

namespace vanyx {

class VanyxSIGMeshGCDTimer;
class VanyxSmartSIGMeshManager;

inline constexpr uint64_t kVanyxDeviceTypeSIGMeshSub = 11;  // a SIG mesh sub-device (node only with "supportElection")
inline constexpr uint64_t kVanyxDeviceTypeSIGMesh = 12;

class VanyxSmartSIGMeshDevice : public VanyxSmartDevice {
 public:
  static constexpr double kOTAPrepareSeconds = 45;

  // Types 11 and 12 only.
  static bool canHandleMessage(uint64_t deviceType);
  // Reached over SIG mesh: type 12, or type 11 whose meta holds a true "supportElection".
  static bool canHandleSigmeshMessage(const VanyxSmartDeviceModel& model);
  // None for an empty id or a device the cache lacks.
  static std::shared_ptr<VanyxSmartDevice> deviceWithDeviceId(const std::string& devId);
  // Adds the class to the device-class registry.
  static void registerDeviceClass();
  static std::shared_ptr<const VanyxSmartSchemaModel> getSchemaModel(const std::string& dpId,
                                                                     const VanyxSmartSchemaModelList& schemaArray);

  // Sends to the node through the manager; a "work_mode" DP equal (as text) to the current value is left
  // out. Fails with "com.meshkit" 204702 when the mesh has no manager.
  void publishDps(const Value& dps, uint64_t mode, VanyxSuccessHandler success, VanyxFailureError failure) override;
  // Connect type 0 waits for isOnline, 1 for isMeshBleOnline, 2 for isCloudOnline. The request ends once:
  // at the early success of an online device, at the first online update of the device, or when its timer
  // (connectTimeoutMills) fires.
  void connectDeviceWithParams(const VanyxDeviceConnectParams& params, VanyxSuccessHandler success,
                               VanyxFailureError failure) override;
  void disconnect(const VanyxDeviceDisconnectParams& params) override;
  void remove(VanyxSuccessHandler success, VanyxFailureError failure) override;
  void resetFactory(VanyxSuccessHandler success, VanyxFailureError failure) override;
  bool implementsPrepareForOTA() const override { return true; }
  bool implementsSendOTAData() const override { return true; }
  // Fails with 5014 when Bluetooth is off or the mesh has no manager; otherwise asks the manager to connect
  // the node and ends with its answer, or with a failure when it gave none within 45 s.
  void prepareForOTAWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) override;
  void sendOTAData(const Bytes& image, const VanyxFirmwareUpgradeModelPtr& firmware, VanyxSuccessHandler success,
                   VanyxFailureError failure) override;
  void authFittingLocalWithParams(const std::shared_ptr<VanyxSmartRemoteControlAuthParams>& params,
                                  bool cloudResult) override;
  // SIG mesh devices have no local remote-control groups: fails with 1501.
  void handleLocalGroupWithRemoteControlModel(const std::shared_ptr<VanyxSmartRemoteControlAuthParams>& params,
                                              VanyxSuccessID success, VanyxFailureError failure) override;

  // A "kNotificationDeviceOnlineUpdate" whose "gwId" is this device ends the pending connect request.
  void onlineStateUpdate(const Notification& notification);

  struct ConnectRequest;

 private:
  explicit VanyxSmartSIGMeshDevice(std::string devId);
  std::shared_ptr<VanyxSmartSIGMeshManager> manager() const;

  std::mutex mutex_;
  std::shared_ptr<ConnectRequest> connect_;  // the latest request, until it ends
  std::shared_ptr<VanyxSIGMeshGCDTimer> otaTimer_;
  ObserverToken onlineObserver_;
};

class VanyxSmartSIGMeshAPMUtil {
 public:
  // The first cached device (of any mesh) whose node id is `nodeId`; none when no device has it.
  static std::optional<std::string> devIdWithNodeId(const std::string& nodeId);
};

}  // namespace vanyx
