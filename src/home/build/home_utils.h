// VanyxHomeUtils: the home side's group and gateway notices, the key of the encrypted home files, and the
// BLE and mesh disconnections, which reach the BLE and mesh managers through actions those subsystems
// register by class name (so the home side links none of their code).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"

namespace vanyx {


class VanyxHomeUtils {
 public:
  // SDK setting (VanyxSmartSDK::setValue) holding the home file key as text, and the keychain secret used
  // when the host set none.
  static constexpr std::string_view kHomeCacheKeySetting = "homeCacheKey";
  static constexpr std::string_view kHomeCacheKeySecret = "homeCacheKey";

  // Each posts on the main queue with the dictionary as the notification's object, only for a non-empty id.
  static void groupUpdate(const std::string& groupId);
  static void groupUpdate(const std::string& groupId, bool panelChanged);
  static void groupAdded(const std::string& groupId);
  static void groupRemoved(const std::string& groupId, const std::string& homeId);
  static void gatewayAdded(const std::string& devId);
  static void gatewayRemoved(const std::string& devId, const std::string& homeId);
  static void gatewayInfoUpdate(const std::string& devId);

  // The key of the home files: the setting's text as UTF-8 bytes when the host set one, else the keychain's
  // secret. Empty when neither gives a key.
  static Bytes getDeviceCacheLocalKey();
  // A home file (snapshot, home list, cache file) sealed under that key for its path below the documents
  // folder, which binds the file to its name; empty when there is no key or sealing fails.
  static Bytes sealHomeFile(const Bytes& plain, std::string_view path);
  // The content of a sealed home file, or none (logged with the reason) when it is in an older form, was
  // changed, belongs to another path or was sealed under another key: the caller fetches the data again.
  static std::optional<Bytes> openHomeFile(const Bytes& file, std::string_view path);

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
