// VanyxSmartBLEDevice: the kit device object of single BLE devices (device types 1, 14 and 17). DP commands go
// through the device's session in the status registry (or that of the local node it sits behind); connect
// requests open the BLE link and end once: at once when the device already counts as connected, on the
// device's next online update, on the failure of the BLE connect or on their timer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ble/core/ble_schema_model.h"
#include "ble/frame/ble_device_error.h"
#include "device/firmware_upgrade_model.h"
#include "device/smart_device.h"
#include "foundation/bytes.h"

namespace vanyx {

class VanyxBLEGCDTimer;
class VanyxBLEDeviceInfoProtocol;
class VanyxSmartBleConnectManager;

// Device types whose objects this class makes.
inline constexpr uint64_t kVanyxDeviceTypeBle = 1;
inline constexpr uint64_t kVanyxDeviceTypeBleFitting = 14;
// Bit 4 of the device type marks the newer BLE generation (17 is 1 with it).
inline constexpr uint64_t kVanyxDeviceTypeBleGenerationBit = 1u << 4;

// Connect types of a connect request, as this class treats them.
inline constexpr int64_t kVanyxBLEConnectTypeAny = 0;
inline constexpr int64_t kVanyxBLEConnectTypeDirect = 1;
inline constexpr int64_t kVanyxBLEConnectTypeGateway = 2;

// Operation codes put on a refused publish.
inline constexpr int64_t kVanyxBLEPublishOptOffPowerOn = 100;
inline constexpr int64_t kVanyxBLEPublishOptVirtual = 101;
inline constexpr int64_t kVanyxBLEPublishOptUpgrading = 104;
inline constexpr int64_t kVanyxBLEPublishOptTransport = 105;
inline constexpr int64_t kVanyxBLEPublishOptOffPowerOff = 106;

// Commands of the remote controls a device pairs with.
inline constexpr uint64_t kVanyxBLECommandFittingAuthResult = 0x8030;
inline constexpr uint64_t kVanyxBLECommandFittingGroupAdd = 0x8031;
inline constexpr uint64_t kVanyxBLECommandFittingGroupRemove = 0x8032;
inline constexpr uint64_t kVanyxBLECommandFittingGroupQuery = 0x8033;
inline constexpr std::string_view kVanyxVPNotificationSmartHomeNeedRefresh = "kVanyxVPNotificationSmartHomeNeedRefresh";

inline constexpr std::string_view kVanyxBLEMsgIsOta = "device is ota, can not publish dps";
inline constexpr std::string_view kVanyxBLEMsgNotOffered = "not offered";
inline constexpr std::string_view kVanyxBLEMsgMtpError = "VANYX_BLE_MTP_ERROR";
inline constexpr std::string_view kVanyxBLEMsgOffline = "ble offline";
inline constexpr std::string_view kVanyxBLEMsgConnectTimeout = "VANYX_BLE_TIMEOUT";

// Capability bits of the session's BLE capability word read here.
inline constexpr uint32_t kVanyxBLECapabilityPublishDuringOta = 0;
inline constexpr uint32_t kVanyxBLECapabilityTransportPipe = 19;

class VanyxBLEReportService;

class VanyxSmartBLEDevice : public VanyxSmartDevice {
 public:
  // Types 1, 14 and 17 (the type with bit 4 cleared is 1, or the type is 14).
  static bool canHandleMessage(uint64_t deviceType);
  // None for an empty id or a device the cache lacks.
  static std::shared_ptr<VanyxSmartDevice> deviceWithDeviceId(const std::string& devId);
  // Adds the class to the device-class registry (once per process).
  static void registerDeviceClass();

  ~VanyxSmartBLEDevice() override;

  // The mode plays no part for BLE devices. Exactly one block runs, on the main queue (a scan plug-in's
  // session manager calls them itself).
  void publishDps(const Value& dps, uint64_t mode, VanyxSuccessHandler success, VanyxFailureError failure) override;
  // The cloud first; once it removed (reset) the device, the manager tells the device and drops its session.
  // Success on the main queue; the failure is the cloud's.
  void remove(VanyxSuccessHandler success, VanyxFailureError failure) override;
  void resetFactory(VanyxSuccessHandler success, VanyxFailureError failure) override;
  // Types 0 and 1 open the BLE link; type 2 (and 0) asks the parent gateway. Ends once.
  void connectDeviceWithParams(const VanyxDeviceConnectParams& params, VanyxSuccessHandler success,
                               VanyxFailureError failure) override;
  // Types 0 and 1 drop the BLE link; type 2 asks the parent gateway; others nothing.
  void disconnect(const VanyxDeviceDisconnectParams& params) override;
  // Sends the device the cloud's verdict on each remote control (command 0x8030), then asks the app to
  // refresh its home.
  void authFittingLocalWithParams(const std::shared_ptr<VanyxSmartRemoteControlAuthParams>& params,
                                  bool cloudResult) override;
  // The first remote control's local group: handle types 2 and 4 (0x8032), 3 (0x8031) succeed once the command
  // is handed over; 5 (0x8033) answers the device's reply as hex; other types fail with 3000.
  void handleLocalGroupWithRemoteControlModel(const std::shared_ptr<VanyxSmartRemoteControlAuthParams>& params,
                                              VanyxSuccessID success, VanyxFailureError failure) override;
  // Firmware transfers: the preparation fails with 5014 while Bluetooth is off, succeeds at once when the
  // device is connected, else listens and forces a connection 2 s later (failure -1 "connect failure").
  // The transfer goes to the manager's firmware entry with the device's record.
  bool implementsPrepareForOTA() const override { return true; }
  bool implementsSendOTAData() const override { return true; }
  void prepareForOTAWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) override;
  void sendOTAData(const Bytes& image, const VanyxFirmwareUpgradeModelPtr& firmware, VanyxSuccessHandler success,
                   VanyxFailureError failure) override;
  // With the session connected (or updating) and its network status 0 or 1, MQTT (1) changes places with the
  // last entry.
  std::optional<std::vector<uint64_t>> fixCommunications(const std::vector<uint64_t>& types) override;

  // A "kNotificationDeviceOnlineUpdate" of this device ends the pending connect request.
  void onlineStateUpdate(const Notification& notification);
  // Drops the pending connect request's blocks without calling them.
  void resetConnectBlock();
  // The connection policy of panel connections, made on first use; its timers end with this object.
  std::shared_ptr<VanyxSmartBleConnectManager> connectManager();
  // The report service of a virtual device's published DPs, made on first use with the device id.
  std::shared_ptr<VanyxBLEReportService> reportService();

  // The session that carries the device's commands: its local node's when the record names one, else its
  // own; none when the registry holds none.
  std::shared_ptr<VanyxBLEDeviceInfoProtocol> session(const std::shared_ptr<VanyxSmartDeviceModel>& model, bool* behindNode) const;

  struct ConnectAttempt;

 private:
  explicit VanyxSmartBLEDevice(std::string devId);
  void publishThroughSession(const std::shared_ptr<VanyxSmartDeviceModel>& model, const Value& dps,
                             VanyxSuccessHandler success, VanyxFailureError failure);
  std::shared_ptr<ConnectAttempt> takeAttempt();
  // Reports a virtual device's published DPs through reportService(). Both are defined with the manager's DP
  // report family (ble/report/smart_ble_manager_report.cpp), since the report service sits above the manager.
  void reportVirtualDeviceDps(const Value& dps, VanyxSuccessID success, VanyxFailureError failure);

  // The device's schema as the session reads it, parsed once per schema text of the record (the record's
  // text is compared on each publish, so a publish does not parse the schema again).
  std::shared_ptr<const VanyxBLESchemaDict> parsedSchema(const std::string& text);

  std::mutex mutex_;
  std::string schemaText_;  // the record's schema text that schema_ was parsed from
  std::shared_ptr<const VanyxBLESchemaDict> schema_;
  std::shared_ptr<ConnectAttempt> connect_;  // the pending request, until it ends
  std::shared_ptr<VanyxSmartBleConnectManager> connectManager_;
  std::shared_ptr<VanyxBLEReportService> reportService_;
  ObserverToken onlineObserver_;
};

}  // namespace vanyx
