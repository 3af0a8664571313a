// VanyxBLESecretZigbeeNewActive: prepares a Security-generation device with a Zigbee radio (advertised kind 8)
// to join a Zigbee gateway as its sub-device. The BLE half pre-activates the device (yielding its Zigbee MAC
// in a sub-device pairing), then the gateway's network parameters are sent to it over BLE.
#pragma once

#include <atomic>
#include <memory>

#include "ble/session/pairing/dual_base_new_active.h"

namespace vanyx {

class VanyxBLESecretZigbeeNewActive : public VanyxBLEDualBaseNewActive {
 public:
  static std::shared_ptr<VanyxBLESecretZigbeeNewActive> create();

  // The BLE half of a sub-device pairing: the success block gets the device's Zigbee MAC (text), or the
  // cloud's bind refusal (with "uuid"); the session's `authKey` is left as it is.
  void pairZigbeeSubDeviceWithBleChannel(const VanyxBLEDevicePtr& device, VanyxSuccessID success,
                                         VanyxFailureError failure) override;
  // The BLE half alone: the success block gets null; 110 without a session.
  void startPreActiveWithDevice(const VanyxBLEDevicePtr& device, VanyxSuccessID success,
                                VanyxFailureError failure) override;
  // Sends the gateway's network parameters ("pan", "expan", "zigChannel", "nwkkey", passed whole) as config
  // type 64: the success block gets YES when the device answered 00, NO for any other answer; a failed
  // command's error goes to the failure block.
  void publishGatewayInfoWithBleChannel(const VanyxBLEDevicePtr& device, const Value& gatewayInfo,
                                        VanyxSuccessBOOL success, VanyxFailureError failure) override;

  bool isPreActive() const { return isPreActive_.load(); }

 protected:
  VanyxBLESecretZigbeeNewActive() = default;
  void keyAnsweredBindError(const Value& answerWithUuid) override;
  void activationSucceeded() override;
  void activationFailed(const VanyxError& error) override;
  std::optional<std::string> activationAuthKey() const override;
  bool storesActivationAuthKey() const override { return isPreActive(); }
  std::string activationDevId(const std::string&) const override { return ""; }

 private:
  void startHalf(bool preActive, const VanyxBLEDevicePtr& device, VanyxSuccessID success, VanyxFailureError failure);

  std::atomic<bool> isPreActive_{false};
};

}  // namespace vanyx
