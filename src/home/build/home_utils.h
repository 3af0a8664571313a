// VanyxHomeUtils: the home side's group and gateway notices, the key of the encrypted home files, and the
// BLE and mesh disconnections, which reach the BLE and mesh managers through actions those subsystems
// register by class name (so the home side links none of their code).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"

namespace vanyx {


class VanyxHomeUtils {
 public:
  // SDK setting (VanyxSmartSDK::setValue) holding the text the home file key is made from, and its default.
  static constexpr std::string_view kHomeCacheKeySetting = "homeCacheKey";
  static constexpr std::string_view kDefaultHomeCacheKeyText = "vanyxHomeCacheLocalKeyText0000000";

  // Each posts on the main queue with the dictionary as the notification's object, only for a non-empty id.
  static void groupUpdate(const std::string& groupId);
  static void groupUpdate(const std::string& groupId, bool panelChanged);
  static void groupAdded(const std::string& groupId);
  static void groupRemoved(const std::string& groupId, const std::string& homeId);
  static void gatewayAdded(const std::string& devId);
  static void gatewayRemoved(const std::string& devId, const std::string& homeId);
  static void gatewayInfoUpdate(const std::string& devId);

  // The key of the encrypted home files: the key text (setting, else default) whose first eight characters
  // are replaced by the first eight of the installation id, as UTF-8 bytes.
  static Bytes getDeviceCacheLocalKey();

  // Disconnects a BLE device's session ("VanyxSmartBLEManager" / "disconnectBLEWithUUID:"); an empty uuid or
  // a missing manager does nothing.
  static void disconncetBLEWithUUID(const std::string& uuid);
  static void disconnectMesh();
  static void disconnectSIGMesh();   // "VanyxSmartSIGMeshManager" / "offlineSIGMeshNetwork"
  static void disconnectVanyxMesh();  // "VanyxBLEMeshManager" / "stopActiveDevice"
  // Runs the action registered for (class name, selector); nothing when none is.
  static void performSelector(const std::string& selector, const std::string& className, const std::string& argument = "");

  // The managers register their actions at start-up; an empty action removes the entry.
  using Action = std::function<void(const std::string& argument)>;
  static void registerClassAction(const std::string& className, const std::string& selector, Action action);
};

}  // namespace vanyx
