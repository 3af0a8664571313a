// VanyxSmartBeaconDevice: the kit device object of beacon devices (device type 13). Publish and reset go to
// the beacon manager; a connect request becomes a local online check and, for a device under a gateway, a
// request to the gateway to refresh its sub-devices, and it ends once: on the check's result, on the
// device's next online update or on its timer. Beacon devices have no firmware update hooks.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/smart_device.h"

namespace vanyx {

class VanyxSmartBeaconDevice : public VanyxSmartDevice {
 public:
  static constexpr int64_t kGatewayRefreshProtocol = 28;
  static constexpr uint32_t kGatewayRefreshLanType = 64;
  // A connect type outside 0-2.
  static constexpr int64_t kInvalidConnectTypeCode = 1;
  static constexpr std::string_view kInvalidConnectTypeMessage = "Invalid connect type";

  // Device type 13 only.
  static bool canHandleMessage(uint64_t deviceType);
  // None for an empty id or a device the cache lacks.
  static std::shared_ptr<VanyxSmartDevice> deviceWithDeviceId(const std::string& devId);
  // Adds the class to the device-class registry.
  static void registerDeviceClass();

  // Through the beacon manager; the mode is not used.
  void publishDps(const Value& dps, uint64_t mode, VanyxSuccessHandler success, VanyxFailureError failure) override;
  // The device's reset over adverts; a failure is 205502 "vanyxbeacon delete device failure".
  void resetFactory(VanyxSuccessHandler success, VanyxFailureError failure) override;
  // The reset, whose outcome is not passed on: success either way (the device layer then removes the device
  // in the cloud).
  void remove(VanyxSuccessHandler success, VanyxFailureError failure) override;
  // Type 0: gateway refresh and local check; 1: local check; 2: gateway refresh. Ends once: success, the
  // local check's 101 (beacon domain), -1 "beacon offline" from an online update, the time-out's 101
  // "VANYX_BLE_TIMEOUT" (BLE domain), 150 when a newer call replaces it, or 1 at once for another type.
  void connectDeviceWithParams(const VanyxDeviceConnectParams& params, VanyxSuccessHandler success,
                               VanyxFailureError failure) override;
  void disconnect(const VanyxDeviceDisconnectParams&) override {}
  void authFittingLocalWithParams(const std::shared_ptr<VanyxSmartRemoteControlAuthParams>&, bool) override {}
  // Beacon devices keep no local remote-control groups here: fails with 1501.
  void handleLocalGroupWithRemoteControlModel(const std::shared_ptr<VanyxSmartRemoteControlAuthParams>& params,
                                              VanyxSuccessID success, VanyxFailureError failure) override;

  // Asks the gateway (MQTT protocol 28, LAN type 64) to refresh its sub-devices when one of the listed
  // devices is a beacon device under it.
  void connectDevIdList(const std::vector<std::string>& devIds, const std::string& gatewayId);
  // A "kNotificationDeviceOnlineUpdate" of this device ends the running connect attempt.
  void onlineStateUpdate(const Notification& notification);

  struct ConnectAttempt;

 private:
  explicit VanyxSmartBeaconDevice(std::string devId);

  std::mutex mutex_;
  std::shared_ptr<ConnectAttempt> connect_;  // the latest attempt, until it ends
  ObserverToken onlineObserver_;
};

}  // namespace vanyx
