// VanyxSmartDevice: the app's handle on one device. It holds the device id and a few services; the device
// record stays in the device cache and is read again on every access (deviceModel()). The object turns the
// process-wide device notifications into calls on its delegate, fans custom MQTT messages out to listeners
// registered per protocol number, finds the device's kit object (BLE, mesh, beacon, Matter), publishes DP
// commands over the best channel (smart_device_publish.cpp) and answers a Wi-Fi signal query.
//
// One thread at a time: the object has no lock of its own, so a host uses it from one thread (its own, or the
// SDK's main queue inside callbacks), not from both at once. Answers of the host-facing calls always come on
// the main queue, after the call returned, once. Kit subclasses override the virtual operations.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/backup_wifi_model.h"
#include "device/device_connect_models.h"
#include "device/device_firmware_requests.h"
#include "device/device_service.h"
#include "device/firmware_progress_notifications.h"
#include "device/firmware_status_model.h"
#include "device/firmware_upgrade_model.h"
#include "device_model/device_errors.h"
#include "lan/lan_message_model.h"
#include "mqtt/messaging/mqtt_message_model.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDevice;
class VanyxSmartDeviceModel;
class VanyxDeviceService;
class VanyxSmartPipeline;
class VanyxSmartVanyxModel;
class VanyxDeviceFirmwareRequests;

inline constexpr std::string_view kNotificationMeshDeviceDpsChange = "kNotificationMeshDeviceDpsChange";
inline constexpr std::string_view kNotificationVanyxMessageUpdate = "kNotificationVanyxMessageUpdate";
inline constexpr std::string_view kNotificationUniOTAUpgradeInfo = "kNotificationUniOTAUpgradeInfo";
inline constexpr std::string_view kNotificationDeviceInfoUpdate = "kNotificationDeviceInfoUpdate";

// The device's delegate, and the listener type of custom messages. Every member is optional.
class VanyxSmartDeviceDelegate {
 public:
  virtual ~VanyxSmartDeviceDelegate() = default;
  virtual void deviceInfoUpdate(VanyxSmartDevice& /*device*/) {}
  virtual void deviceOnlineUpdate(VanyxSmartDevice& /*device*/) {}
  virtual void deviceRemoved(VanyxSmartDevice& /*device*/) {}
  virtual void dpsUpdate(VanyxSmartDevice& /*device*/, const Value& /*dps*/) {}
  // DP codes to values; asked only when wantsDpCommands() answers true.
  virtual void dpCommandsUpdate(VanyxSmartDevice& /*device*/, const Value& /*dpCodes*/) {}
  virtual bool wantsDpCommands() const { return false; }
  virtual void groupOTAId(VanyxSmartDevice& /*device*/, int64_t /*groupId*/, int64_t /*firmwareType*/,
                          double /*progress*/) {}
  virtual void groupOTAStatusModel(VanyxSmartDevice& /*device*/, const VanyxSmartFirmwareUpgradeStatusModel& /*m*/) {}
  virtual void signal(VanyxSmartDevice& /*device*/, const std::string& /*signal*/) {}
  virtual void didReceiveCustomMessage(VanyxSmartDevice& /*device*/, const VanyxSmartMQTTMessageModel& /*message*/) {}
  virtual void didReceiveLanMessage(VanyxSmartDevice& /*device*/, const VanyxSmartLanMessageModel& /*message*/) {}
  virtual void warningInfoUpdate(VanyxSmartDevice& /*device*/, const Value& /*info*/) {}
  virtual void otaUpdateStatusChanged(VanyxSmartDevice& /*device*/, const VanyxSmartFirmwareUpgradeStatusModel& /*m*/) {}
  virtual void didReceiveVanyxMessageWithType(VanyxSmartDevice& /*device*/, uint64_t /*type*/,
                                              const Value& /*payload*/) {}
  virtual void firmwareUpgradeProgress(VanyxSmartDevice& /*device*/, int64_t /*type*/, double /*progress*/) {}
  virtual void firmwareUpgradeStatusModel(VanyxSmartDevice& /*device*/,
                                          const VanyxSmartFirmwareUpgradeStatusModel& /*m*/) {}
  virtual void upgradeStatus(VanyxSmartDevice& /*device*/, int64_t /*type*/, uint64_t /*status*/) {}
  virtual void deviceFirmwareUpgradeSuccess(VanyxSmartDevice& /*device*/, int64_t /*type*/) {}
  virtual void deviceFirmwareUpgradeFailure(VanyxSmartDevice& /*device*/, int64_t /*type*/) {}
  virtual void deviceFirmwareUpgrading(VanyxSmartDevice& /*device*/, int64_t /*type*/) {}
};

// What VanyxSmartDevice::onlineMode answers.
enum VanyxDeviceOnlineMode : uint64_t {
  VanyxDeviceOnlineModeLocal = 0,  // over the LAN (the device or its gateway has a TCP session)
  VanyxDeviceOnlineModeCloud = 1,  // cloud online
  VanyxDeviceOnlineModeOffline = 2,
};

// DP publish modes.
enum VanyxDevicePublishMode : uint64_t {
  VanyxDevicePublishModeLocal = 0,
  VanyxDevicePublishModeInternet = 1,
  VanyxDevicePublishModeAuto = 2,
};

// Storage uploads, shared by the device and group icons. `sign` asks the cloud for an upload slot
// ({"url", "cloudKey", "headers"}).
using VanyxUploadSignCall = std::function<void(const std::string& fileName, const std::string& biz,
                                               const std::string& type, VanyxSuccessID success,
                                               VanyxFailureError failure)>;
// Gets a slot from `sign`, PUTs the bytes there and answers the storage key (the URL's path when the slot
// names no key).
void vanyxsdk_uploadToStorage(const VanyxUploadSignCall& sign, const std::string& fileName, const std::string& biz,
                              const std::string& type, const Bytes& data, VanyxSuccessString success,
                              VanyxFailureError failure);
// An HTTPS PUT of the bytes with exactly the given headers; a status outside 200..299 is a failure.
// Completes on main.
void vanyxsdk_putStorageUpload(const Bytes& data, const std::string& url, const Value& headers,
                               VanyxSuccessHandler success, VanyxFailureError failure);
// A new icon's file name: the current time, "<seconds>.png".
std::string vanyxsdk_iconFileName();
// Uploads a PNG icon under `biz` through the owner's uploadToServe, then hands the storage key to its
// updateIconWithCloudKey. An owner dropped while the upload runs fails the call.
template <class Owner>
void vanyxsdk_uploadIconOf(const std::shared_ptr<Owner>& owner, const std::string& biz, const Bytes& png,
                           VanyxSuccessHandler success, VanyxFailureError failure) {
  std::weak_ptr<Owner> weak = owner;
  owner->uploadToServe(
      vanyxsdk_iconFileName(), biz, "image", png,
      [weak, success, failure](const std::string& key) {
        if (auto self = weak.lock()) {
          self->updateIconWithCloudKey(key, success, failure);
        } else if (failure) {
          failure(vanyxDeviceCoreError(VanyxDeviceCoreErrorMissingInput, "system_error"));
        }
      },
      failure);  // a copy: the success block holds the same failure block
}

class VanyxSmartDevice : public std::enable_shared_from_this<VanyxSmartDevice> {
 public:
  // The object of a cached device; none for an empty id or a device the cache lacks.
  static std::shared_ptr<VanyxSmartDevice> deviceWithDeviceId(const std::string& devId);
  virtual ~VanyxSmartDevice();
  VanyxSmartDevice(const VanyxSmartDevice&) = delete;
  VanyxSmartDevice& operator=(const VanyxSmartDevice&) = delete;

  const std::string& devId() const { return devId_; }
  // Whether the session the object was made in has ended (the user signed out, or another user signed in).
  // Such an object does nothing: every call fails with 3006 (VanyxDeviceCoreErrorMissingInput, on the main
  // queue) and sends nothing; the host gets a fresh object from deviceWithDeviceId once signed in again.
  bool sessionEnded() const;
  // The entry check of every call that takes the object: its own methods' and those of the functions other
  // subsystems declare on it (firmware, sharing). Once its session ended, fails the call with 3006 (later, on
  // the main queue; `failure` may be empty) and answers true, and the call returns without doing anything.
  bool refusedAfterSessionEnd(const VanyxFailureError& failure) const;
  // The cached record, read at each call; none once the device left the cache.
  std::shared_ptr<VanyxSmartDeviceModel> deviceModel() const;

  // The single delegate, held weakly. The first call (also with none) registers the delegate observers.
  void setDelegate(std::weak_ptr<VanyxSmartDeviceDelegate> delegate);
  std::shared_ptr<VanyxSmartDeviceDelegate> delegate() const { return delegate_.lock(); }

  // True while the delegate's otaUpdateStatusChanged hears a record the update centre posted
  // (kNotificationUniOTAUpgradeInfo) rather than one the cloud reported for the device: a task that waits for
  // the cloud's word on the device tells the two roads apart by it.
  bool isDeliveringCentreStatus() const { return deliveringCentreStatus_; }

  // Objects of higher subsystems kept with this device object under a key of their own (the firmware
  // update's LAN service, say), released with it. Main thread, like the rest of the object.
  std::shared_ptr<void> attachment(const std::string& key) const {
    auto it = attachments_.find(key);
    return it == attachments_.end() ? nullptr : it->second;
  }
  void setAttachment(const std::string& key, std::shared_ptr<void> object) { attachments_[key] = std::move(object); }

  // The kit object that serves this device, found in the device-class registry on first success and then
  // kept; none while no registered class serves it (a later call searches again).
  std::shared_ptr<VanyxSmartDevice> batchedDevice();
  void setBatchedDevice(std::shared_ptr<VanyxSmartDevice> device) { batchedDevice_ = std::move(device); }

  // The device's cloud request service, made on first use.
  std::shared_ptr<VanyxDeviceService> deviceService();

  // How the device is reached now: a VanyxDeviceOnlineMode.
  uint64_t onlineMode() const;

  // Listeners of custom MQTT messages of one protocol number, held weakly, each once.
  void addDelegate(std::weak_ptr<VanyxSmartDeviceDelegate> listener, int64_t protocol);
  void removeDelegate(const std::shared_ptr<VanyxSmartDeviceDelegate>& listener, int64_t protocol);

  // Extra MQTT topics for the app; an empty topic fails with 1501 without a channel call.
  void subscribeToTopic(const std::string& topic, VanyxSuccessHandler success, VanyxFailureError failure);
  void unsubscribeToTopic(const std::string& topic, VanyxSuccessHandler success, VanyxFailureError failure);

  // Wi-Fi signal query: success with the signal, or failure (the query's error, or 1501 "wifi signal query
  // timeout" after 2 s). Answers arrive as custom messages, seen only once a delegate was set.
  void getRSSIWithDevice(const std::string& device, std::function<void(int32_t)> success, VanyxFailureError failure);
  // Sends {"reqType": "sigQry"} with protocol 22; the answer arrives later as a device message.
  void getWifiSignalStrengthWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure);

  // Icon from PNG bytes: uploaded to the cloud's storage ("DEVICE_ICON", "image"), then set as below.
  void updateIcon(const Bytes& png, VanyxSuccessHandler success, VanyxFailureError failure);
  // Asks the cloud for an upload slot, PUTs the bytes there and answers the storage key (the URL's path when
  // the slot names no key).
  void uploadToServe(const std::string& fileName, const std::string& biz, const std::string& type, const Bytes& data,
                     VanyxSuccessString success, VanyxFailureError failure);
  // An HTTPS PUT of the bytes with exactly the given headers; a status outside 200..299 is a failure.
  // Completes on main.
  void uploadHeadIcon(const Bytes& data, const std::string& url, const Value& headers, VanyxSuccessHandler success,
                      VanyxFailureError failure);
  // Icon: the storage key (or URL) becomes the device's icon in the cloud and the record's iconUrl.
  void updateIconWithCloudKey(const std::string& cloudKey, VanyxSuccessHandler success, VanyxFailureError failure);
  void updateIconWithURL(const std::string& url, VanyxSuccessHandler success, VanyxFailureError failure);

  // --- DP publish (smart_device_publish.cpp) ------------------------------------------------------------
  // Validated DPs in mode 2.
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure);
  // Validated DPs over the LAN (0), the cloud (1) or the best reachable channel (2, any other value). Kit
  // subclasses override it with their own transport. Exactly one callback runs.
  virtual void publishDps(const Value& dps, uint64_t mode, VanyxSuccessHandler success, VanyxFailureError failure);
  // Validated DPs over the requested channel types that the device's plan has (12 is always kept).
  void publishDps(const Value& dps, const Value& communicationTypes, VanyxSuccessHandler success,
                  VanyxFailureError failure);
  // DPs given by DP code.
  void publishDpWithCommands(const Value& dpCommands, VanyxSuccessHandler success, VanyxFailureError failure);
  // A raw message with an MQTT protocol number, to the device (a sub-device's gateway).
  void publishCustomMessageWithData(const Value& message, int64_t protocol, VanyxSuccessHandler success,
                                    VanyxFailureError failure);
  // DPs the cloud holds for the device during `validity` seconds (at most 172800).
  void sendCacheDps(const Value& dps, uint64_t validity, uint64_t dpCacheType, VanyxSuccessID success,
                    VanyxFailureError failure);
  // Commands the device `devId` with `actionDps` and then reports `reportDps` for it by hand.
  void infraredPublishDps(const std::string& devId, const Value& actionDps, const Value& reportDps,
                          VanyxSuccessHandler success, VanyxFailureError failure);
  // Checks DPs against the schema: `dps` becomes the DPs that passed; an error (3005) when any failed or
  // none were given.
  std::optional<VanyxError> verifyDps(Value& dps) const;
  // Runs validated DPs through a chain built from `types` (internal; mode 2 uses it).
  void publishFilterDps(const Value& dps, const std::vector<uint64_t>& types, VanyxSuccessHandler success,
                        VanyxFailureError failure);
  // The head of a chain for capability-model messages (types 0-6 and 100), or none for an empty list.
  std::shared_ptr<VanyxSmartPipeline> vanyxLinkPipelineWithCommunications(const std::vector<uint64_t>& types);

  // DPs over the LAN service to `gwId` (a device below protocol 2.2 falls back to the cloud on failure),
  // and DPs through the cloud.
  void updateDeviceDpsToLanWithGwId(const std::string& gwId, const std::string& devId, const Value& dps,
                                    VanyxSuccessHandler success, VanyxFailureError failure);
  void updateDeviceDpsToCloud(const std::string& devId, const Value& dps, VanyxSuccessHandler success,
                              VanyxFailureError failure);

  // --- Cloud operations (smart_device_cloud.cpp) ---------------------------------------------------------
  // Unless noted, success passes on the result of the service that did the work and failure its error.
  // A directly controlled local device is renamed with the icon call and then in the cache; others in the
  // cloud and the cached record.
  void updateName(const std::string& name, VanyxSuccessHandler success, VanyxFailureError failure);
  // Fetches the record (keeping the cached home id when the fresh one has none), caches it, then on main
  // calls success and posts the gateway-info change.
  void syncWithCloud(VanyxSuccessHandler success, VanyxFailureError failure);
  // The device's fresh record with "gid" from `userInfo` (or the cached home id); not cached, nothing posted.
  static void syncDeviceInfoWithDevId(const std::string& devId, VanyxDeviceModelSuccess success,
                                      VanyxFailureError failure);
  static void syncDeviceInfoWithDevId(const std::string& devId, const Value& userInfo,
                                      VanyxDeviceModelSuccess success, VanyxFailureError failure);
  static void syncSubDeviceInfoWithGatewayId(const std::string& gwId, const std::string& devId,
                                             VanyxDeviceModelSuccess success, VanyxFailureError failure);
  static void syncSubDeviceLocalKeyWithGatewayId(const std::string& gwId, const std::vector<std::string>& nodeIds,
                                                 VanyxSuccessID success, VanyxFailureError failure);
  void getSubDeviceListFromCloudWithSuccess(VanyxDeviceModelListSuccess success, VanyxFailureError failure);
  // Removal and factory reset by device type: local devices, BLE, beacon, Matter and meshes go through
  // their roads (a road that needs a kit object and has none fails with 3000). Kit subclasses override both
  // with their own transport.
  virtual void remove(VanyxSuccessHandler success, VanyxFailureError failure);
  virtual void resetFactory(VanyxSuccessHandler success, VanyxFailureError failure);
  // Cloud removal ("resetFactory" false) or reset (true), whatever the device type.
  void removeFromCloud(VanyxSuccessHandler success, VanyxFailureError failure);
  void resetFactoryFromCloud(VanyxSuccessHandler success, VanyxFailureError failure);
  // Asks the device to report the DPs (none: all): LAN type 18 when it or its gateway is reachable there,
  // else MQTT protocol 31. 3000 when the device (or its gateway) lacks device-attribute bit 1.
  void getInitiativeQueryDpsInfoWithDpsArray(const std::optional<Value>& dpIds, VanyxSuccessID success,
                                             VanyxFailureError failure);
  // Publishes the local key's CRC-32 (4 bytes, big-endian) on "m/w/<id>". 3006 for an unsafe id.
  void awakeDeviceWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure);
  // A raw LAN command to the device's session (its gateway's for a sub-device).
  void publishMessageInLanWithBody(const Value& body, uint32_t type, VanyxSuccessDict success,
                                   VanyxFailureError failure);
  void getDevPropertyWithSuccess(VanyxSuccessDict success, VanyxFailureError failure);
  void setDevPropertyWithCode(const std::string& code, const Value& value, VanyxSuccessBOOL success,
                              VanyxFailureError failure);
  void syncLocationToDeviceWithSucecess(VanyxSuccessHandler success, VanyxFailureError failure);
  // Times are seconds since 1970, sent as whole seconds × 1000.
  void queryDeviceOperateLogWithDpIds(const Value& dpIds, int64_t offset, int64_t limit, double startTime,
                                      double endTime, bool isASC, VanyxSuccessID success, VanyxFailureError failure);
  // Asks the cloud to change the local key (meta "supportLocalKeyChange"); the cached key is not changed.
  void updateLocalKeySuccess(VanyxSuccessHandler success, VanyxFailureError failure);
  void getOfflineReminderSupportStatusWithSuccess(VanyxSuccessBOOL success, VanyxFailureError failure);
  void getOfflineReminderStatusWithSuccess(VanyxSuccessBOOL success, VanyxFailureError failure);
  void setOfflineReminderStatus(bool enabled, VanyxSuccessBOOL success, VanyxFailureError failure);

  // --- Capability-model messages (smart_device_vanyx_model.cpp) -----------------------------------------
  using VanyxModelSuccess = std::function<void(const std::shared_ptr<VanyxSmartVanyxModel>& model)>;
  // The product's capability model, cached on success (success on main); an empty answer succeeds with none.
  static void getVanyxModelWithProductId(const std::string& productId, const std::string& productVersion,
                                         VanyxModelSuccess success, VanyxFailureError failure);
  // The same for this device's product; an empty answer also clears the cached model.
  void getVanyxModelWithSuccess(VanyxModelSuccess success, VanyxFailureError failure);
  // Type 0 sets properties, 1 calls an action; other types fail with 1501. The payload is filtered against
  // the capability model and sent through the chain of the device's plan (3009 for a plan without types).
  void publishVanyxMessageWithType(uint64_t type, const Value& payload, VanyxSuccessHandler success,
                                   VanyxFailureError failure);

  // --- Connection and accessories (smart_device_connect.cpp) ---------------------------------------------
  // Through the kit object of BLE, mesh and beacon devices. 3010 for a Matter device; 3000 for a device
  // without a kit road or without a kit object. Kit subclasses override them.
  virtual void connectDeviceWithParams(const VanyxDeviceConnectParams& params, VanyxSuccessHandler success,
                                       VanyxFailureError failure);
  virtual void disconnect(const VanyxDeviceDisconnectParams& params);
  // Handle type 0 authorises (the caller's callbacks: failure on a cloud error, success once the local step
  // was handed over), 2 removes the group in the cloud and on the device; others fail with 3000.
  void handleRemoteControlGroup(const std::shared_ptr<VanyxSmartRemoteControlAuthParams>& params,
                                VanyxSuccessHandler success, VanyxFailureError failure);
  void authDeviceFittingWithParams(const std::shared_ptr<VanyxSmartRemoteControlAuthParams>& params,
                                   VanyxSuccessHandler success, VanyxFailureError failure);
  void authFittingClouldWithParams(const std::shared_ptr<VanyxSmartRemoteControlAuthParams>& params,
                                   VanyxSuccessID success, VanyxFailureError failure);
  virtual void authFittingLocalWithParams(const std::shared_ptr<VanyxSmartRemoteControlAuthParams>& params,
                                          bool cloudResult);
  void removeCloudGroupWithRemoteControlModel(const std::shared_ptr<VanyxSmartRemoteControlAuthParams>& params,
                                              VanyxSuccessBOOL success, VanyxFailureError failure);
  virtual void handleLocalGroupWithRemoteControlModel(
      const std::shared_ptr<VanyxSmartRemoteControlAuthParams>& params, VanyxSuccessID success,
      VanyxFailureError failure);

  // --- Firmware (smart_device_firmware_ops.cpp) ------------------------------------------------------------
  // The legacy or the current road by the record's cadv, capability and channel node.
  void getFirmwareUpgradeInfo(VanyxFirmwareListSuccess success, VanyxFailureError failure);
  void upgradeFirmware(int64_t type, VanyxSuccessID success, VanyxFailureError failure);
  void cancelUpgradeFirmware(int64_t type, VanyxSuccessID success, VanyxFailureError failure);
  // Cancels the firmware requests in flight and drops the service; the next call makes a new one.
  void cancelFirmwareRequest();
  void updateDeviceVersion(const std::string& version, int64_t type, VanyxSuccessID success,
                           VanyxFailureError failure);
  void getAutoUpgradeSwitchInfoWithSuccess(VanyxSuccessID success, VanyxFailureError failure);
  void saveUpgradeInfoWithSwitchValue(int64_t value, VanyxSuccessID success, VanyxFailureError failure);
  // The firmware service, made on first use; none while the update centre installed no factory.
  std::shared_ptr<VanyxDeviceFirmwareRequests> firmwareService();
  // Marks whether the device is in its boot-update state, in the update centre's flags (the BLE kit tells it
  // what the device reported once connected). Nothing is kept while the update centre installed no hooks.
  void updateBootOTAWithSingleBootStatus(bool bootOTA);

  // --- Wi-Fi backup (smart_device_wifi_backup.cpp) -------------------------------------------------------
  // Request/answer exchanges with the device over MQTT; success gets the device's answer message. A device
  // that is not cached fails with 3006, one without local key (where one is needed) with 3007.
  void getCurrentWifiInfoWithSuccess(VanyxSuccessDict success, VanyxFailureError failure);
  void getBackupWifiListWithSuccess(VanyxSuccessDict success, VanyxFailureError failure);
  void setBackupWifiList(const std::vector<VanyxSmartBackupWifiModel>& list, VanyxSuccessDict success,
                         VanyxFailureError failure);
  void switchToBackupWifiWithHash(const std::string& hash, VanyxSuccessDict success, VanyxFailureError failure);
  void switchToBackupWifiWithSSID(const std::string& ssid, const std::string& password, VanyxSuccessDict success,
                                  VanyxFailureError failure);

  // --- Kit operations (overridden by kit subclasses) -----------------------------------------------------
  // The BLE kit reorders the channel plan by its link state; none when the class does not do so.
  virtual std::optional<std::vector<uint64_t>> fixCommunications(const std::vector<uint64_t>& /*types*/) {
    return std::nullopt;
  }
  // The two firmware update hooks of a kit object (reached through batchedDevice()). A class says whether it
  // carries out each one; the update tasks call only those it does. The base does neither: called anyway,
  // each fails at once with 5099 "ota system error".
  virtual bool implementsPrepareForOTA() const { return false; }
  virtual bool implementsSendOTAData() const { return false; }
  // Makes the device ready for a firmware transfer (connects it); success once it is.
  virtual void prepareForOTAWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure);
  // Sends `image`, the file of `firmware`, with the kit's own transfer protocol; success once the device has
  // taken it. Progress goes out as kNotificationBLEUpgradeProgressInfo or kNotificationMeshUpgradeProgressInfo.
  virtual void sendOTAData(const Bytes& image, const VanyxFirmwareUpgradeModelPtr& firmware,
                           VanyxSuccessHandler success, VanyxFailureError failure);

 protected:
  explicit VanyxSmartDevice(std::string devId);
  // Completes creation: registers the custom-message observer. Kit subclasses call it from their factory.
  void didInit();

 private:
  void registerDelegateObservers();
  void handleDeviceIdNotification(const Notification& n, void (VanyxSmartDeviceDelegate::*call)(VanyxSmartDevice&));
  void handleDpsUpdate(const Notification& n);
  void handleWarningInfo(const Notification& n);
  void handleLanMessage(const Notification& n);
  void handleUniOtaUpgradeInfo(const Notification& n);
  void handleSignalStrength(const Notification& n);
  void handleVanyxMessage(const Notification& n);
  void handleMqttMessage(const Notification& n);
  void handleFirmwareUpgradeChange(const Notification& n);
  void handleFirmwareUpgradeProgress(const Notification& n);
  void endSignalQuery();
  void publishByDeviceType(const std::shared_ptr<VanyxSmartDeviceModel>& model, const Value& dps, uint64_t mode,
                           VanyxSuccessHandler success, VanyxFailureError failure);
  // Hands the command to the kit object, or fails with 3000 when no kit serves the device.
  void publishThroughKit(const Value& dps, uint64_t mode, VanyxSuccessHandler success, VanyxFailureError failure);

  uint64_t sessionNumber_;  // the session the object was made in
  bool shouldRemoveNotifications_ = false;
  bool deliveringCentreStatus_ = false;
  std::map<std::string, std::shared_ptr<void>> attachments_;
  std::string devId_;
  std::weak_ptr<VanyxSmartDeviceDelegate> delegate_;
  std::shared_ptr<VanyxDeviceService> deviceService_;
  std::map<int64_t, std::vector<std::weak_ptr<VanyxSmartDeviceDelegate>>> delegateDict_;
  std::function<void(int32_t)> signalSuccess_;
  VanyxFailureError signalFailure_;  // the pending query's failure (time-out)
  uint64_t signalQueryId_ = 0;       // tells a stale time-out from the pending query's
  TimerHandle signalTimer_;
  std::shared_ptr<VanyxSmartDevice> batchedDevice_;
  std::shared_ptr<VanyxDeviceFirmwareRequests> firmwareService_;
  ObserverToken mqttMessageObserver_;
  std::vector<ObserverToken> delegateObservers_;
};

}  // namespace vanyx
