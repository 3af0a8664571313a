// VanyxSmartBleConnectManager: when a BLE device is connected or disconnected because of where the user is
// in the host app (inside the device's panel, leaving it, the app coming to the foreground or going to the
// background). Each device's policy is its "bluetooth_connection" meta; leaving the panel or the app going
// to the background may start one 30 s disconnect timer per device (on the main queue, manual clock in tests).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vanyx {

class VanyxBLEGCDTimer;
class VanyxSmartDeviceModel;

inline constexpr std::string_view kVanyxBLEConnectionMetaKey = "bluetooth_connection";
inline constexpr double kVanyxBLEDisconnectDelaySeconds = 30;

class VanyxSmartBleConnectManager : public std::enable_shared_from_this<VanyxSmartBleConnectManager> {
 public:
  ~VanyxSmartBleConnectManager();

  // Entering the panel: policy 1, 2 or 3 connects a valid device the manager reports BLE-online.
  void didEnterConsoleConnectWithDeviceId(const std::string& devId);
  // Leaving the panel: policy 2 or 4 starts the device's disconnect timer.
  void didExitConsoleConnectWithDeviceId(const std::string& devId);
  // The app in the foreground cancels, in the background starts, the timers of BLE devices of policy 1 or 4.
  void didEnterFrontDeskWithDeviceList(const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& devices);
  void didEnterBackgroundWithDeviceList(const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& devices);
  // Starts (replacing a pending one) or cancels the device's 30 s disconnect timer.
  void enableDisconnectTimedTask(const std::string& uuid);
  void disableDisconnectTimedTask(const std::string& uuid);
  // The timer's action: disconnects the device and forgets its timer.
  void disconnectBLEDevice(const std::string& uuid);
  // A non-empty id of a cached device with the BLE capability bit.
  static bool validBleDevice(const std::string& devId);
  // The policy, 1 to 4: the first field of "a|b" on connect, the second otherwise; anything else reads 1.
  static uint64_t configConnectType(const std::shared_ptr<VanyxSmartDeviceModel>& model, bool isConnect);
  // The policy of a meta value (1 for anything that is not two fields of 1 to 4).
  static uint64_t connectTypeOfMeta(std::string_view meta, bool isConnect);
  // The uuids with a pending timer (tests and logs).
  std::vector<std::string> pendingUuids() const;
  // Cancels every pending timer (the owning device object goes away).
  void cancelAll();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<VanyxBLEGCDTimer>> timedTask_;
};

}  // namespace vanyx
