// VanyxBLEManagerUtils: the BLE manager's small device questions (online over BLE, firmware update running,
// signal strength, product name and information, capability word), the current home's device list, and the
// dropping of connected sessions whose device left that list. Holds no state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBLEAdvModel;
class VanyxSmartDeviceModel;

// BLE error of a device that no connected session answers for.
inline constexpr int32_t kVanyxBLEErrorDeviceNotConnect = 122;

// What a scan plug-in's session manager may answer for its devices; the manager utilities ask it first for a
// session a plug-in reported. Every method is optional: none (false) is "not answered".
class VanyxBLEPlugInSessionQueries {
 public:
  virtual ~VanyxBLEPlugInSessionQueries() = default;
  virtual std::optional<bool> deviceOnlineState(const std::string& /*uuid*/) { return std::nullopt; }
  virtual std::optional<int64_t> peripheralRSSI(const std::string& /*uuid*/) { return std::nullopt; }
  // Answers YES when it takes the request (and then calls one of the blocks).
  virtual bool getBLECapabilityWithUUID(const std::string& /*uuid*/, VanyxSuccessID /*success*/,
                                        VanyxFailureError /*failure*/) {
    return false;
  }
};

class VanyxBLEManagerUtils {
 public:
  // Online over BLE and its session in state 5.
  bool otaUpgradeStatusWithUUID(const std::string& uuid);
  // The last known signal strength (dBm); a fresh read is started.
  int64_t getPeripheralRSSI(const std::string& uuid);
  // Whether the device counts as online over BLE: a device reached through another device by its BLE online
  // flag alone; any other by that flag and a connected (or updating) session.
  bool deviceStatueWithUUID(const std::string& uuid);
  // The product's name / its whole information from the cloud; blocks on the main queue.
  void queryNameWithUUID(const std::string& uuid, const std::string& productKey, VanyxSuccessString success,
                         VanyxFailureError failure);
  void queryDeviceInfoWithUUID(const std::string& uuid, const std::string& productId, VanyxSuccessDict success,
                               VanyxFailureError failure);
  // A new advertisement model of that uuid, Classic type, not bound.
  std::shared_ptr<VanyxBLEAdvModel> createAdvModelWithUUID(const std::string& uuid);
  // Disconnects and drops every connected session whose device is not in the current home's list (sessions
  // of advertisement type 7 stay).
  void clearRemovedActiveList();
  // The device's capability word, asked of the scan plug-in's session of the uuid; without one that answers,
  // the failure block gets 122 "device is not connect".
  void getBLECapabilityWithUUID(const std::string& uuid, VanyxSuccessID success, VanyxFailureError failure);
  // Whether the device's metas say its gateway reaches it first ("bluetooth_gateway_prior" 1) and that gateway
  // is online: then the manager leaves the device to the gateway.
  static bool gatewayPriorOnline(const std::shared_ptr<VanyxSmartDeviceModel>& model);
  // The current home's devices: the app's list from the manager's delegate, else every cached device.
  static std::vector<std::shared_ptr<VanyxSmartDeviceModel>> getCurrentHomeDevices();
  // The app's list alone: none when the manager's delegate does not supply one.
  static std::optional<std::vector<std::shared_ptr<VanyxSmartDeviceModel>>> appHomeDevices();
};

}  // namespace vanyx
