// VanyxBLEStatusService: the process-wide registry of BLE session objects by device uuid, with the firmware-
// update status, reconnect, analytics category and pre-shared-key tables. VanyxBLEStatusHandler: the
// connection-state service over it (firmware-update status and its notifications, disconnects and the guard
// against repeated offline notices, the limit of six connected devices, the listed unpaired devices, signal
// strength, the automatic-listening switch).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ble/core/device_info_protocol.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"

namespace vanyx {

// Posted by the scanner at once on the thread of the disconnect: userInfo {"error"} plus {"devId", "uuid"}
// when known.
inline constexpr std::string_view kNotificationBLEDeviceDisconnect = "kNotificationBLEDeviceDisconnect";
// Posted by the scanner on the main thread when a device disconnects during a firmware update: userInfo
// {"uuid", "deviceId"}.
inline constexpr std::string_view kNotificationBLSecretEDeviceOTAStatusEnd = "kNotificationBLSecretEDeviceOTAStatusEnd";
inline constexpr std::string_view kNotificationBLESecretEDeviceDisconnect = "kNotificationBLESecretEDeviceDisconnect";
// Firmware-update status changes ({"uuid", "status": bool}) and ends ({"uuid", "notify": characteristic}),
// each under the names of both device generations.
inline constexpr std::string_view kNotificationBLSecretEDeviceOTAStatus = "kNotificationBLSecretEDeviceOTAStatus";
inline constexpr std::string_view kNotificationBLEDeviceOTAStatus = "kNotificationBLEDeviceOTAStatus";
inline constexpr std::string_view kNotificationBLEDeviceOTAStatusEnd = "kNotificationBLEDeviceOTAStatusEnd";
// The "notify" entry of an update-end notification: the notify characteristic to restore (userInfoObjects).
inline constexpr std::string_view kVanyxBLEOTAStatusEndNotifyKey = "notify";

// Offline notices of one uuid closer together than this are refused (seconds).
inline constexpr double kVanyxBLEOfflineNoticeWindow = 1.0;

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

// The analytics category of a device, written on each connect and read by the session's connection logs.
struct VanyxBLEDeviceCategoryInfo {
  std::string devId;
  std::string category;
  std::string subCategory;
  std::string thirdCategory;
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

  // Side tables. Adds ignore a missing value or an empty key; a later add replaces the earlier value.
  void addOtaStatusDevice(std::optional<int64_t> status, const std::string& uuid);
  std::optional<int64_t> getOtaStatusDeviceWithKey(const std::string& uuid) const;
  void removeOtaStatusDeviceWithKey(const std::string& uuid);
  void removeAllOtaStatusDevice();
  // The stored status, 0 when none.
  int64_t otaStatusOf(const std::string& uuid) const;

  void addReconnectDevice(std::shared_ptr<VanyxBLEPeripheral> peripheral, const std::string& uuid);
  std::shared_ptr<VanyxBLEPeripheral> getReconnectDeviceWithKey(const std::string& uuid) const;
  void removeReconnectDeviceWithKey(const std::string& uuid);
  void removeAllReconnectDevice();

  void addDeviceCategoryInfo(std::optional<VanyxBLEDeviceCategoryInfo> info, const std::string& devId);
  std::optional<VanyxBLEDeviceCategoryInfo> getDeviceCategoryInfoWithKey(const std::string& devId) const;
  void removeDeviceCategoryInfoWithKey(const std::string& devId);
  void removeAllDeviceCategoryInfo();

  // Keyed by the security level as decimal text.
  void addPskSecurityConfigInfo(const Value& info, const std::string& key) { setPskSecurityConfigInfo(info, key); }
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
  std::map<std::string, VanyxBLEDeviceCategoryInfo> categories_;
  std::map<std::string, Value> psk_;
};

class VanyxBLEStatusHandler {
 public:
  static VanyxBLEStatusHandler& sharedInstance();
  // Follows the firmware-update notifications of both generations.
  VanyxBLEStatusHandler();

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

  // The signal strength of the session of the uuid (else of the MAC): starts a fresh read and answers at once
  // the value of the previous one; 0 without a session.
  int64_t getPeripheralRSSI(const std::string& uuid);
  int64_t getPeripheralRSSI(const std::string& uuid, const std::string& mac);

  // The offline-notice guard: YES when the last call for the uuid was less than 1 s ago. Every call renews
  // the stored time, so notices stay refused while calls follow each other closer than that.
  bool isRefuseOfflineNotification(const std::string& uuid);

  // Firmware-update status notifications: "status" YES gives 2, NO gives 3.
  void otaStatusChanged(const Notification& notification);
  // An update ended: the session is connected again with status 0 and no notify characteristic; advertisement
  // types 2 and 3 get the notification's "notify" characteristic back and status 3, type 5 status 3 alone.
  void otaStatusEnd(const Notification& notification);

  // Whether home changes may start listening by themselves; YES until switched.
  bool autoScanning() const;
  void setAutoScanning(bool enabled);

  void resetForTesting();

 private:
  mutable std::mutex mutex_;  // guards the two fields below
  bool autoScanning_ = true;
  std::map<std::string, double> bleOfflineNotiProtect_;  // uuid -> seconds since 1970 of the last notice asked
  std::vector<ObserverToken> observers_;
};

}  // namespace vanyx
