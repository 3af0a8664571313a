// VanyxBLEDualBaseNewActive: the BLE half of pairing a device with a second radio (Wi-Fi or Zigbee). It runs
// the steps cloud key, connect, device information and activation on the device, without cloud registration
// and without an overall time-out (the caller bounds the pairing), and reports through result blocks: the
// success block after the activation or with a cloud bind refusal, the failure block on the main thread.
// Subclasses add the start entries and the network half.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ble/session/pairing/base_new_active.h"
#include "foundation/delayed_calls.h"
#include "foundation/dispatch.h"

namespace vanyx {

class VanyxBLEDualBaseNewActive : public VanyxBLEBaseNewActive {
 public:
  // Runs the BLE half on the stored `deviceInfo`. Neither the registry state nor `isTimeout` is touched.
  void execDualActiveSuccess(VanyxSuccessID success, VanyxFailureError failure);
  // Connects and pre-activates `device` through its own pairing manager: success at once for a connected
  // session; first waits (0.2 s rounds) while the registry makes room among six connected devices.
  void connectToDevice(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success, VanyxFailureError failure) override;

  using VanyxBLEBaseNewActive::failureError;
  // On the main thread: `block` (when given) receives `error`, then the delayed calls of this manager are
  // cancelled.
  void failureError(VanyxFailureError block, const VanyxError& error);
  // Disconnects the session, reports `error` to the failure block of the BLE half, cancels the steps.
  void activeFailActionWithError(const VanyxError& error);

  // The key the device is activated under: the reply's key as it is when the device accepts a registered key,
  // else 16 characters from position 8 of the MD5 text of the key's bytes; none without a key.
  static std::optional<std::string> dualDeviceAuthKey(const std::optional<std::string>& authKey,
                                                      bool isSupportRegisterKey);

 protected:
  VanyxBLEDualBaseNewActive() = default;

  std::vector<Step> hookProcess(const StepOps& ops) override;
  void fetchEncryptionKey() override;
  void doActiveDevice() override;
  // The usable key answer goes to the session's codec: "encryptedAuthKey" as key 1 and "random" as its IV
  // text. A generation whose codec reads other keys overrides this.
  void configCryptology(const Value& result) override;

  // Called when the cloud's key answer is usable, before the key is handed to the codec.
  virtual void willUseEncryptionKey() {}
  // A cloud bind refusal in the key step. The base passes it to the success block (with "uuid"), disconnects,
  // cancels the delayed calls and records the failure.
  virtual void keyAnsweredBindError(const Value& answerWithUuid);
  // Disconnects a device bound elsewhere, cancels the delayed calls and records the refusal.
  void leaveBoundDevice(const Value& answerWithUuid);
  // Ends the BLE half once the device is activated: the success block (or, without one, the device leaves
  // the reconnect list).
  virtual void activationSucceeded();
  // The activation's failure: `activeFailActionWithError` with the session's error.
  virtual void activationFailed(const VanyxError& error);
  // The key of the activation, and whether the session's `authKey` takes it.
  virtual std::optional<std::string> activationAuthKey() const;
  virtual bool storesActivationAuthKey() const { return true; }
  // The device id the activation binds under.
  virtual std::string activationDevId(const std::string& uuid) const { return uuid; }
  // The device login key the activation sends (none here: the Security exchange does not read it).
  virtual std::string activationPwd() const { return std::string(); }

  // The session the next BLE half runs on (held weakly: the registry owns sessions).
  VanyxBLEDevicePtr dualDevice() const;
  void setDualDevice(const VanyxBLEDevicePtr& device);
  VanyxSuccessID dualSuccess() const;
  VanyxFailureError dualFailure() const;
  // Runs `retry` 0.2 s later on a background queue when the registry had to make room for `uuid`.
  bool waitForRoom(const std::string& uuid, std::function<void()> retry);
  // The error of a failed credential delivery: `code` with "isBLEConnected" (whether the link was up), after
  // the link to `device` is dropped.
  static VanyxError credentialDeliveryError(const VanyxBLEDevicePtr& device, int64_t code, const char* message);
  // Prepares the Wi-Fi credentials for `device`: at once for a device without a security level or one whose
  // level's key information the registry holds, otherwise once the cloud answers. `send` gets the payload;
  // `fetchFailed` runs when the cloud (or a missing handler) cannot give the key information.
  void prepareWifiInfoPayload(const VanyxBLEDevicePtr& device, const std::string& ssid, const std::string& passwd,
                              const std::string& token, std::function<void(const Bytes&)> send,
                              std::function<void()> fetchFailed);
  // The opening shared by the pre-activation starts: 110 without a device; otherwise the device becomes the
  // session of the next half, and when the registry must first make room `restart` runs the start again 0.2 s
  // later. True when the caller goes on with its start now.
  bool openPreActive(const VanyxBLEDevicePtr& device, const VanyxFailureError& failure, std::function<void()> restart);

  // Delayed calls that a reported failure cancels (the subclasses' waits for the device).
  DelayedCalls performs_;

 private:
  mutable std::mutex dualMutex_;
  VanyxSuccessID dualSuccess_;
  VanyxFailureError dualFailure_;
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> dualDevice_;
  // The 0.2 s rounds of the connection-limit wait, not cancelled by a failure.
  DelayedCalls roomWait_{globalQueue()};
};

}  // namespace vanyx
