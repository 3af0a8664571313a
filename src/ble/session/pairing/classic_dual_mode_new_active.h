// VanyxBLEClassicDualModeNewActive: pairs a Classic dual-mode (BLE plus Wi-Fi) device in one pass. It opens the
// link, finds the device's own pairing service, agrees a session key with the device (each side's 6-byte
// random, sent under the shared pairing key; the key mixed by CRC-8 from their XOR and the pairing key) and
// hands it the Wi-Fi credentials and pairing token under that key. The device then joins the network and
// registers itself; the caller watches the cloud for it. The pairing key is a host setting (no default); each
// of the two exchanges gives up after the configured time-out. Randoms and keys are never logged.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ble/core/cmd_token.h"
#include "ble/session/pairing/base_new_active.h"
#include "foundation/delayed_calls.h"

namespace vanyx {

// It uses none of the pipeline's steps: only the base's life with its session (and its Bluetooth-off watch).
class VanyxBLEClassicDualModeNewActive : public VanyxBLEBaseNewActive {
 public:
  static std::shared_ptr<VanyxBLEClassicDualModeNewActive> create();

  // The whole pairing. Fails with 119 for an empty SSID or token (an empty password is fine), 110 without a
  // session, 107 without a configured pairing key; then as the connect and the Wi-Fi exchange report (107
  // for an exchange that fails, is refused or times out, the link closed). Success gets a null value, then
  // the link is closed. Blocks run on the main thread, exactly one of them once.
  void startActiveWithDeviceSsid(const VanyxBLEDevicePtr& device, const std::string& ssid, const std::string& passwd,
                                 const std::string& token, std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate,
                                 VanyxSuccessID success, VanyxFailureError failure) override;
  // Refused: these devices are paired one at a time. Neither block is called.
  void multiActiveWithDevice(const VanyxBLEDevicePtr& device, const std::string& ssid, const std::string& passwd,
                             const std::string& token, std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate,
                             VanyxSuccessID success, VanyxFailureError failure) override;

  // Opens the link (30 s), finds the pairing service's write and notify characteristics, subscribes and, a
  // second later, runs the random exchange. Fails with 121 without a peripheral, the link's error, 102
  // without services, 103 when a characteristic is missing (no exchange then), 107 when the exchange fails
  // (the link closed). Blocks on the main thread.
  void connectPeripheral(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success, VanyxFailureError failure);
  // Sends the phone's fresh random under the pairing key; success gets the device's answer frame (unchecked).
  void sendQueryCommand(const VanyxBLEDevicePtr& device, VanyxBLEDataSuccess success, VanyxFailureError failure);
  // Sends the credentials; success gets YES when the device's answer decrypts to the single byte 00.
  void sendWifiInfoCommand(const VanyxBLEDevicePtr& device, const std::string& ssid, const std::string& passwd,
                           const std::string& token, VanyxSuccessBOOL success, VanyxFailureError failure);
  // Builds and sends the Wi-Fi frame; fails with 119 before sending when it would not fit a frame; success gets
  // the device's answer frame (unchecked).
  void sendWifiCommand(const VanyxBLEDevicePtr& device, const std::string& ssid, const std::string& passwd,
                       const std::string& token, VanyxBLEDataSuccess success, VanyxFailureError failure);
  // The 16-byte session key from the 6-byte mixed random and the pairing key; none without either.
  static std::optional<Bytes> make_session_key(const Bytes& mix_random);

 protected:
  VanyxBLEClassicDualModeNewActive() = default;
  std::string activeTypeName() const override { return "VanyxBLEClassicDualModeNewActive"; }

 private:
  // Sends `frame` and waits for the answer with the same command byte, up to the configured time-out.
  void exchange(const VanyxBLEDevicePtr& device, uint8_t command, const Bytes& frame, VanyxBLEDataSuccess success,
                VanyxFailureError failure);
  void runRandomExchange(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success, VanyxFailureError failure);
  void subscribe(const VanyxBLEDevicePtr& device, const std::shared_ptr<VanyxBLECharacteristic>& notify);

  // The exchange time-outs and the pause before the random exchange.
  DelayedCalls exchangeCalls_;
};

}  // namespace vanyx
