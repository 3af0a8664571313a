// VanyxBLEPlusActive: pairs a Plus device that also has a Wi-Fi radio. Its creator drives it: a pre-activation
// over BLE (cloud key 1 and server random for the Plus codec, connect, device information, the pair request
// with a fresh device login key), then the Wi-Fi credentials and the pairing token, after which the device
// joins Wi-Fi and registers itself. No part of the SDK creates it. Keys, login key, password and token are
// never logged.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ble/session/pairing/dual_base_new_active.h"
#include "foundation/bytes.h"

namespace vanyx {

// How long the credentials wait for the device's one-byte answer.
inline constexpr double kVanyxPlusActiveWifiAnswerSeconds = 10;
// Length of the login key a pre-activation gives the device.
inline constexpr size_t kVanyxPlusActiveLoginKeyLength = 16;

class VanyxBLEPlusActive : public VanyxBLEDualBaseNewActive {
 public:
  static std::shared_ptr<VanyxBLEPlusActive> create();

  // The BLE half on `device`: 110 without one (to `failure`, when given). Waits (0.2 s rounds) while the
  // registry makes room among six connected devices. `success` gets null once the device took the pair
  // request, or the cloud's bind refusal (with "uuid"); `failure` the step's error, on the main thread.
  void startPreActiveWithDevice(const VanyxBLEDevicePtr& device, VanyxSuccessID success,
                                VanyxFailureError failure) override;
  // Sends the credentials to this object's device. `successBlock` gets null for each 00 answer; `failureBlock`
  // gets 107 (answer 01, no answer within kVanyxPlusActiveWifiAnswerSeconds, or the command failed), 141 (no
  // key information for a security-level device) or 142 (its transparent send failed), each with
  // "isBLEConnected" and after the device was disconnected; 110 when there is no device. Other answers are
  // ignored.
  void sendConfigWifiInfoWithSsid(const std::string& ssid, const std::string& passwd, const std::string& token) override;

  // ---- properties set by the creator ----
  std::string token() const;
  void setToken(std::string token);
  VanyxSuccessID successBlock() const;
  void setSuccessBlock(VanyxSuccessID block);
  VanyxFailureError failureBlock() const;
  void setFailureBlock(VanyxFailureError block);

 protected:
  VanyxBLEPlusActive() = default;

  // Key 1 and the server random, which the Plus codec reads, from the cloud's key answer.
  void configCryptology(const Value& result) override;
  // Draws the device's login key before the pair request: the Plus session key is made of its first six
  // characters, so the request cannot go without one.
  void doActiveDevice() override;
  std::string activationPwd() const override;
  std::string activeTypeName() const override { return "VanyxBLEPlusActive"; }

 private:
  // Delivers `payload` to `device`: as transparent data behind 00 01 for a security-level device, else as the
  // credentials command.
  void sendWifiInfo(const Bytes& payload, const VanyxBLEDevicePtr& device, VanyxSuccessID success,
                    VanyxFailureError failure);

  mutable std::mutex plusActiveMutex_;
  std::string token_;
  VanyxSuccessID successBlock_;
  VanyxFailureError failureBlock_;
  // The login key of the running pre-activation.
  std::string loginKey_;
};

}  // namespace vanyx
