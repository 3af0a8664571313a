// VanyxBLEStatusService: the process-wide registry of BLE session objects by device uuid, with the firmware-
// update status, reconnect and pre-shared-key tables. VanyxBLEStatusHandler: the connection-state service
// over it (firmware-update status, disconnects, the limit of six connected devices, the listed unpaired
// devices).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ble/session/device_info_protocol.h"
#include "foundation/value.h"

namespace vanyx {

inline constexpr std::string_view kNotificationBLESecretEDeviceDisconnect = "kNotificationBLESecretEDeviceDisconnect";

// Firmware-update status of a uuid.
enum VanyxBLEOTAStatus : int64_t {
  VanyxBLEOTAStatusNone = 0,
  VanyxBLEOTAStatusRunning = 1,
  VanyxBLEOTAStatusEnded = 2,
  VanyxBLEOTAStatusFailed = 3,
};

// Connected (or connecting) sessions beyond this many make room by dropping the oldest.
inline constexpr size_t kVanyxBLEConnectionLimit = 6;

// Gives the MAC of a device uuid, so that a session registered under its MAC is found by uuid (the BLE
// manager answers it).
class VanyxBLEFindMacDelegate {
 public:
  virtual ~VanyxBLEFindMacDelegate() = default;
  // The MAC (any case, with or without ":"), or empty when unknown.
  virtual std::string findDeviceMacFromUUID(const std::string& /*uuid*/) { return {}; }
};

class VanyxBLEStatusService {
 public:
  static VanyxBLEStatusService& sharedInstance();

  // The session registered under the uuid. When that misses and look-up by MAC is on, the MAC delegate is
  // asked for the uuid's MAC and the session registered under that MAC is answered. None otherwise.
  VanyxBLEDevicePtr findDeviceInfoWithUUID(const std::string& uuid) const;
  // The session under the uuid, else the one under the MAC (":" removed, lower case), else none.
  VanyxBLEDevicePtr findDeviceInfoWithUUID(const std::string& uuid, const std::string& mac) const;
  std::map<std::string, VanyxBLEDevicePtr> findAllDeviceInfo() const;
  // The first registered session with that device id, or none (an empty id finds none).
  VanyxBLEDevicePtr findDeviceInfoWithDevId(const std::string& devId) const;
  // Registers the session under its uuid; a session it replaces gets resetAllparameters first.
  VanyxBLEDevicePtr addDeviceInfo(const VanyxBLEDevicePtr& device);
  // A new, unregistered session from stored identity.
  VanyxBLEDevicePtr createDeviceInfoWithUUID(const std::string& uuid, const std::string& mac) const;
  // Sets the registered session's state; 6 whatever was asked while the phone's Bluetooth is off.
  void updateDeviceInfo(const std::string& uuid, uint64_t state);
  // A registered session goes offline: state 6, network status -1, the Classic codec's randoms cleared.
  void offlineDevcieInfo(const VanyxBLEDevicePtr& device);
  // Drops a registered session (its stored advertisement too) after resetAllparameters.
  void removeDevcieInfo(const VanyxBLEDevicePtr& device);

  void addOtaStatusDevice(std::optional<int64_t> status, const std::string& uuid);
  void removeOtaStatusDeviceWithKey(const std::string& uuid);
  int64_t otaStatusOf(const std::string& uuid) const;

  void addReconnectDevice(std::shared_ptr<VanyxBLEPeripheral> peripheral, const std::string& uuid);
  std::shared_ptr<VanyxBLEPeripheral> getReconnectDeviceWithKey(const std::string& uuid) const;
  void removeReconnectDeviceWithKey(const std::string& uuid);

  void setPskSecurityConfigInfo(const Value& info, const std::string& key);
  std::optional<Value> getPskSecurityConfigInfoWithKey(const std::string& key) const;

  // Look-up by MAC when a uuid misses: off until the BLE manager (or the app's setting) turns it on.
  bool bleMacFind_enable() const;
  void setBleMacFind_enable(bool enable);
  std::shared_ptr<VanyxBLEFindMacDelegate> findMacDelegate() const;
  void setFindMacDelegate(std::weak_ptr<VanyxBLEFindMacDelegate> delegate);

  void resetForTesting();

 private:
  // The session stored under exactly this key, or none.
  VanyxBLEDevicePtr storedUnder(const std::string& key) const;

  mutable std::mutex mutex_;
  bool macFindEnabled_ = false;
  std::weak_ptr<VanyxBLEFindMacDelegate> findMacDelegate_;
  std::map<std::string, VanyxBLEDevicePtr> devices_;
  std::map<std::string, int64_t> otaStatus_;
  std::map<std::string, std::shared_ptr<VanyxBLEPeripheral>> reconnect_;
  std::map<std::string, Value> psk_;
};

class VanyxBLEStatusHandler {
 public:
  static VanyxBLEStatusHandler& sharedInstance();

  bool isOTA(const std::string& uuid) const;
  int64_t getOTAStatus(const std::string& uuid) const;
  // Disconnects a connected (or updating) session, queues a disconnect record and posts
  // "kNotificationBLESecretEDeviceDisconnect" for connecting, connected and updating sessions.
  void disconnectDevice(const VanyxBLEDevicePtr& device);
  void disconnectAllDevices();
  // Makes room for `uuid` among at most six connecting or connected sessions: answers YES when it
  // disconnected the oldest one.
  bool handleConnectedDevices(const std::string& uuid);
  // The unpaired devices the scan listed: the registered sessions in state 1.
  std::vector<VanyxBLEDevicePtr> getUnActivedListInfo() const;
  // Forgets the listed devices that nobody holds: those whose advertisement says not bound, and bound ones
  // shared among users (businessType 1). Bound single-user devices and sessions in other states stay.
  void clearUnactiveList();
};

}  // namespace vanyx
