// The online answers of the device record (isOnline, isCloudOnline, isLocalOnline, isQelOnline,
// onlineType), computed on every read from the record's stored flags, its type and bit sets, its parent or
// communication node in the core cache, the BLE, beacon and vendor mesh tables, the LAN connections, the
// Matter service and the relay network; and the correction of a record's stored cloud online flag.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vanyx {

class VanyxSmartDeviceModel;

// What the rules ask of later subsystems; installed at start-up. An empty hook answers false.
struct VanyxDeviceOnlineHooks {
  // Whether the cloud MQTT path has network (the device message service).
  std::function<bool()> hasNetwork;
  // Whether the relay network reaches the device through another phone.
  std::function<bool(const std::string& devId)> hasQelCloudOnline;
  // Whether the LAN channel holds a connected, handshaken TCP connection to the device.
  std::function<bool(const std::string& devId)> hasTcpClient;
  // The Matter service's recorded online and local-online flags.
  std::function<bool(const std::string& devId)> matterIsOnline;
  std::function<bool(const std::string& devId)> matterIsLocalOnline;
  // Whether a device object can be made for the id. Default: whether the core cache holds the device.
  std::function<bool(const std::string& devId)> canMakeDevice;
};

class VanyxDeviceOnlineRules {
 public:
  static VanyxDeviceOnlineHooks& hooks();

  static bool isOnline(const VanyxSmartDeviceModel& model);
  static bool isCloudOnline(const VanyxSmartDeviceModel& model);
  static bool isLocalOnline(const VanyxSmartDeviceModel& model);
  static bool isQelOnline(const VanyxSmartDeviceModel& model);
  // Bits: 1 Wi-Fi, 2 local network, 4 BLE, 8 mesh, 16 beacon, 32 relay.
  static uint64_t onlineType(const VanyxSmartDeviceModel& model);

  // The time (ms) the cloud last changed the online state: a stored 0 becomes activeTime in ms, stored.
  static double cloudConnectLastUpdateTime(VanyxSmartDeviceModel& model);
  // Asks the online correction about the stored cloud flag; when it answers a state to keep, the record
  // takes it and the device is announced ("kNotificationDeviceOnlineUpdate", "kNotificationGatewayInfoUpdate").
  static void tryCorrectCloudOnline(VanyxSmartDeviceModel& model);
};

// Installs the rules into the device record's hooks and the correction into the core cache's hooks.
void registerDeviceOnlineRules();

}  // namespace vanyx
