// VanyxBLEClassicNewConfig: the session manager of Classic devices (bleType 2). Each reassembled frame is
// decoded by its frame type and handed, with the oldest command waiting for that command type, to the frame
// dispatcher; the dispatcher answers the command and acts on the frame. Adds the forced delete (cloud unbind,
// then the delete frame) and the Classic reading of device information.
//
// Classic frames carry no counter of their own and no MAC: the only number is the 4-bit frame number of the
// first sub-packet, so a frame whose number does not move forward on the link (a repeat of one of the last
// eight or so frames) is dropped. What protects the older frames beyond that is the link itself: re-injecting
// a notification takes a device-in-the-middle on the Bluetooth link.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ble/session/base_new_config.h"
#include "ble/session/frame_serial_check.h"

namespace vanyx {

class VanyxBLEClassicNewConfig : public VanyxBLEBaseNewConfig {
 public:
  static std::shared_ptr<VanyxBLEClassicNewConfig> create();

  // Packet-layer callback: the frame type of the first sub-packet and the reassembled frame.
  void didPackagedNotifyType(uint8_t type, const Bytes& frame) override;
  // Drops a frame whose number does not move forward on the link, then as above.
  void didPackagedNotifyTypeWithSeq(uint8_t type, uint8_t seq, const Bytes& frame) override;

  // The session base's connect, recorded as a Classic connect.
  void connectWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& localKey,
                             const std::optional<std::string>& secKey, const std::optional<std::string>& sign,
                             VanyxSuccessHandler success, VanyxFailureError failure) override;
  using VanyxBLEBaseNewConfig::connectWithDeviceInfo;

  // Unbinds the device in the cloud (the handler delegate's unbind; a cloud error reaches the caller
  // unchanged), then opens the link and writes the delete frame; success once it is written. Fails with 122
  // for a device the registry does not know, 124 without a handler delegate, 101 when the link cannot be
  // opened. Blocks run on the main thread, once.
  void forceDeleteWithDeviceInfo(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success,
                                 VanyxFailureError failure);

  VanyxBLEDevInfo devInfoWithHex(const std::string& hex, const VanyxBLEDevicePtr& device) const override;

  // The Classic firmware update (run by the BLE extras, session_ota_hooks.h): the standard generation for
  // devices stating OTA version 3 or more, else version one.
  using VanyxBLEBaseNewConfig::sendOTAPackWithDeviceInfo;
  void sendOTAPackWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& pid, const Bytes& otaData,
                                 uint32_t otaType, const std::string& otaVersion, VanyxSuccessHandler success,
                                 VanyxFailureError failure) override;

 protected:
  VanyxBLEClassicNewConfig() = default;
  void didLinkUp(const VanyxBLEDevicePtr& device) override;

 private:
  VanyxBLEFrameSerialCheck frameSeqCheck_{4};
};

}  // namespace vanyx
