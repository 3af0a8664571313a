// The BLE manager's plug-and-play operations (its PlugPlay category): a dual-mode device of the plug-and-play
// kind is first activated over BLE alone (the device is queried, registered with the cloud and handed the
// cloud's answer, after which it is a bound BLE device), and later given its Wi-Fi credentials over the same
// session, after which the stage waits for the device to report through the cloud that its Wi-Fi link is up.
// Two thin pass-throughs serve the Zigbee sub-device pairing of the Wi-Fi activator.
//
// The manager's public forms reach this object through the hooks that the plug-and-play module installs; it
// works on the manager's home id, its analytics record and its request object, and holds the Wi-Fi stage's
// own state. One plug-and-play attempt at a time, shared with the manager's other activations.
//
// Threads: every operation runs on the main queue (called elsewhere, it is queued there), as do the session
// replies, cloud answers, notifications and timers it reacts to; blocks are called on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "ble/frame/scan/dev_info_models.h"
#include "ble/core/device_info_protocol.h"
#include "device/smart_device.h"
#include "foundation/blocks.h"
#include "foundation/clock.h"
#include "foundation/delayed_calls.h"
#include "foundation/error.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBLEAdvModel;
class VanyxSignOutHold;
class VanyxSmartDeviceModel;

// The event id of the plug-and-play analytics records.
inline constexpr std::string_view kVanyxBLEPlugPlayEventId = "a5edb7fb59a6b10ff6959150ddf73388";
// Commands of the BLE stage and of the ordinary devices' Wi-Fi information.
inline constexpr uint64_t kVanyxBLEPlugPlayQueryInfoType = 26;
inline constexpr uint64_t kVanyxBLEPlugPlayActiveInfoType = 27;
inline constexpr uint64_t kVanyxBLEPlugPlayWifiInfoType = 28;
// The custom-message protocol on which a device says that its Wi-Fi link is up ({"wifiEnable": true}).
inline constexpr int64_t kVanyxBLEPlugPlayWifiProtocol = 1;
// The answer of an activation whose device was already active.
inline constexpr std::string_view kVanyxBLEPlugPlayWifiActive = "WIFI_ACTIVE";

using VanyxPlugPlayModelSuccess = std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)>;

class VanyxSmartBLEManagerPlugPlay : public VanyxSmartDeviceDelegate,
                                     public std::enable_shared_from_this<VanyxSmartBLEManagerPlugPlay> {
 public:
  static VanyxSmartBLEManagerPlugPlay& sharedInstance();
  static std::shared_ptr<VanyxSmartBLEManagerPlugPlay> shared();

  // BLE stage for the scanned device of `advModel`: connect, query (26), register, answer the device (27),
  // fetch the device into the cache. success(model) or failure(error), once, on the main queue. Errors carry
  // "isBLEConnected" except the cloud-table error of an answer with "errorCode".
  void activatorDualDeviceWithBleChannel(const std::shared_ptr<VanyxBLEAdvModel>& advModel, int64_t homeId,
                                         const std::string& token, VanyxPlugPlayModelSuccess success,
                                         VanyxFailureError failure);
  // Wi-Fi stage for the bound device `devId`: the credentials go to the device, then the stage waits up to
  // `timeout` seconds for its protocol-1 {"wifiEnable"} message. Exactly one block, on the main queue. A new
  // Wi-Fi stage replaces an earlier one (whose blocks are then never called).
  void activeDualDeviceWifiChannel(const std::string& devId, const std::string& ssid, const std::string& password,
                                   double timeout, VanyxPlugPlayModelSuccess success, VanyxFailureError failure);
  // The BLE half of a Zigbee sub-device pairing (the manager becomes the session's cloud-work delegate); the
  // blocks go to the session's pairing manager unchanged. No session: failure 110.
  void activatorZigbeeSubDeviceWithBleChannel(const VanyxBLEDevicePtr& device, int64_t homeId, VanyxSuccessID success,
                                              VanyxFailureError failure);
  // Connects the session through its pairing manager; the blocks go there unchanged. No session: failure 110.
  void switchZigbeeSubDeviceToZigbeeActivator(const VanyxBLEDevicePtr& device, int64_t homeId,
                                              VanyxSuccessHandler success, VanyxFailureError failure);

  // The Wi-Fi stage's device id while it listens (empty otherwise), and its device object (kept after the
  // stage, until the next one). Main queue.
  std::string wifiStageDevId() const;
  std::shared_ptr<VanyxSmartDevice> wifiActiveDevice() const;

  // The Wi-Fi information payload: compact JSON {"ssid", "pwd", "region", "env"} and one 0x00 byte, or with
  // the security configuration `pskInfo` under "reg" and no byte appended.
  static Bytes wifiInfoData(const std::string& ssid, const std::string& password, const std::string& secket,
                            const std::optional<Value>& pskInfo);

  // The protocol-1 listener (any thread).
  void didReceiveCustomMessage(VanyxSmartDevice& device, const VanyxSmartMQTTMessageModel& message) override;

  // Back to the state after creation: listening stopped, no blocks held (tests).
  void resetForTesting();
  // The end of the signed-in session (main queue): a BLE stage under way fails once with 1530
  // (`vanyxsdk_signedOutError()`) and sends no activation afterwards; a Wi-Fi stage still listening fails
  // once with it and stops listening. Both failures are queued before sign-out answers. Sign-out's closing
  // (sdk/session_end.h) ends them alike, and takes back what the BLE stage's activation registered.
  void endStagesAtSessionEnd();

 private:
  VanyxSmartBLEManagerPlugPlay() = default;

  // ---- BLE stage ----
  void startBleStage(const std::shared_ptr<VanyxBLEAdvModel>& advModel, int64_t homeId, const std::string& token,
                     VanyxPlugPlayModelSuccess success, VanyxFailureError failure);
  void queryDeviceInfo(const VanyxBLEDevicePtr& device, int64_t homeId, const std::string& token,
                       VanyxPlugPlayModelSuccess success, VanyxFailureError failure);
  void activeDevice(const VanyxBLEDevicePtr& device, int64_t homeId, const std::string& token,
                    const std::optional<VanyxBLEPlugPlayDevInfo>& info, VanyxPlugPlayModelSuccess success,
                    VanyxFailureError failure);
  void activationAnswered(const VanyxBLEDevicePtr& device, int64_t homeId, const Value& answer,
                          const std::optional<VanyxBLEPlugPlayDevInfo>& info, VanyxPlugPlayModelSuccess success,
                          VanyxFailureError failure);
  // Fetches the activated device into the cache; `afterSent` marks the road that answered the device.
  void fetchActivatedDevice(const VanyxBLEDevicePtr& device, int64_t homeId, const std::string& devId, bool afterSent,
                            VanyxPlugPlayModelSuccess success, VanyxFailureError failure);
  void connectToDevice(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success, VanyxFailureError failure);

  // ---- Wi-Fi stage ----
  void startWifiStage(const std::string& devId, const std::string& ssid, const std::string& password, double timeout,
                      VanyxPlugPlayModelSuccess success, VanyxFailureError failure);
  void envAnswered(uint64_t attempt, const VanyxBLEDevicePtr& device, const std::string& ssid,
                   const std::string& password, const Value& answer);
  void sendWifiInfoData(uint64_t attempt, const VanyxBLEDevicePtr& device, const Bytes& data);
  void startListenDeviceState();
  void startListenDeviceStatePolling(uint64_t attempt);
  void stopListenDeviceState();
  void deviceStateTimeout(uint64_t attempt);
  bool isTimeout() const;
  void timeoutAction();
  void customMessageOnMain(uint64_t attempt, const VanyxSmartMQTTMessageModel& message);
  void errorNetworkingReport(const Notification& notification);
  // Ends the Wi-Fi stage with `error`: listening stops before the stored failure block runs.
  void wifiStageFailed(const VanyxError& error, std::string_view step);

  // ---- shared ----
  static bool isBLEConnecteWithDeviceInfo(const VanyxBLEDevicePtr& device);
  static VanyxError errorWithBLEConnected(bool connected, const VanyxError& error);
  void logEventStep(std::string_view step, const std::optional<VanyxError>& error);
  void logEventSuccess();
  void beginLogEvent(std::string_view type, const std::string& productId, const std::string& uuid);

  // ---- the BLE stage's state (main queue): its blocks, each taken once, and the session it started in ----
  struct BleStage {
    std::mutex mutex;
    VanyxPlugPlayModelSuccess success;
    VanyxFailureError failure;
    uint64_t session = 0;
    // The cloud activation under way, and the device it registered (one the home did not hold before).
    bool activating = false;
    std::string registeredDevId;
    // Ended by sign-out's closing: what the cloud registered for it is taken back, and sign-out waits for
    // an activation still under way.
    bool endedBySignOut = false;
    std::shared_ptr<VanyxSignOutHold> signOutHold;
    std::pair<VanyxPlugPlayModelSuccess, VanyxFailureError> take() {
      std::lock_guard lock(mutex);
      return {std::exchange(success, nullptr), std::exchange(failure, nullptr)};
    }
  };
  std::shared_ptr<BleStage> bleStage_;
  // Whether the BLE stage that runs began in a session that has ended, or was ended by sign-out's closing
  // (it then goes no further).
  bool bleStageAbandoned() const;
  // The activation's answer (`devId` empty for a refusal or a failed call): true when sign-out ended the
  // stage first; the device it registered is then taken back.
  bool bleStageActivationAnswered(const std::string& devId);
  // Sign-out's closing (main queue): the stages end as at the session end; the BLE stage's registered
  // device is taken back.
  void endStagesAtSignOut();

  // ---- the Wi-Fi stage's state (main queue) ----
  std::string devId_;
  std::optional<MonoTime> startDate_;
  double timeout_ = 0;
  VanyxFailureError failure_;
  VanyxPlugPlayModelSuccess pollSuccess_;
  std::shared_ptr<VanyxSmartDevice> wifiActiveDevice_;
  bool hasSuceess_ = false;
  // The start of the attempt for analytics (seconds since 1970); 0 while none runs.
  double freeDate_ = 0;
  // Bumped by every Wi-Fi stage and by every stop of its listening: answers of another attempt are dropped.
  uint64_t attempt_ = 0;
  ObserverToken errorReportObserver_;
  // The stage's time-out and 2-second checks.
  DelayedCalls delayed_;
};

}  // namespace vanyx
