// VanyxBLEPlusNewConfig: the session manager of Plus devices (bleType 3). A received frame is decrypted under
// the key its selector names and parsed (a 16-byte random first when selector bit 3 is set, then a 2-byte
// serial, the function code, the business length n, n business bytes and a CRC-16/MODBUS of those 4 + n bytes,
// high byte first); the item goes with the oldest command waiting for its command type to the frame
// dispatcher. Adds the forced delete (cloud unbind, removal keys, delete frame) and the Plus reading of device
// information. The serial must move forward on the link (16 bits, wrapping): a frame re-injected on the
// link is dropped before it takes a waiting command or changes a key, and the key changes of selectors 4
// and 5 (the bound state among them) take effect only for a frame whose CRC matched.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ble/session/base_new_config.h"
#include "ble/session/frame_serial_check.h"

namespace vanyx {

class VanyxBLEPlusNewConfig : public VanyxBLEBaseNewConfig {
 public:
  static std::shared_ptr<VanyxBLEPlusNewConfig> create();

  // Packet-layer callback: the key selector of the first sub-packet and the reassembled frame. Frames that do
  // not decrypt or parse are dropped.
  void didPackagedNotifyType(uint8_t type, const Bytes& frame) override;
  // The item of a decrypted payload received under selector `type` (without its decryptData), or none when
  // the header, the business data or the CRC do not fit the payload, or the CRC does not match. Takes the
  // oldest command waiting for the item's command type. Refuses a serial that does not move forward on the
  // link (before a command is taken).
  std::optional<VanyxSmartBLEConfigNotifyItem> processNotifyData(const Bytes& payload, uint8_t type);

  // The session base's connect, recorded as a Plus connect.
  void connectWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& localKey,
                             const std::optional<std::string>& secKey, const std::optional<std::string>& sign,
                             VanyxSuccessHandler success, VanyxFailureError failure) override;
  using VanyxBLEBaseNewConfig::connectWithDeviceInfo;

  // Unbinds the device in the cloud, asks the cloud for the removal keys (key type 2), opens the link, keeps
  // the keys in the codec and writes the delete frame; success once it is written. Fails with 122 for a
  // device the registry does not know, 124 without a handler delegate or when the key request fails, the
  // cloud's error when the unbind fails, 101 when the link cannot be opened (the device is disconnected).
  // Blocks run on the main thread, once.
  void forceDeleteWithDeviceInfo(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success,
                                 VanyxFailureError failure);

  VanyxBLEDevInfo devInfoWithHex(const std::string& hex, const VanyxBLEDevicePtr& device) const override;

  // The Plus firmware update (run by the BLE extras, session_ota_hooks.h): the request, then version one.
  using VanyxBLEBaseNewConfig::sendOTAPackWithDeviceInfo;
  void sendOTAPackWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& pid, const Bytes& otaData,
                                 uint32_t otaType, const std::string& otaVersion, VanyxSuccessHandler success,
                                 VanyxFailureError failure) override;

 protected:
  VanyxBLEPlusNewConfig() = default;
  void didLinkUp(const VanyxBLEDevicePtr& device) override;

 private:
  VanyxBLEFrameSerialCheck serialCheck_{16};
};

}  // namespace vanyx
