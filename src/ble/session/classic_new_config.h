// VanyxBLEClassicNewConfig: the session manager of Classic devices (bleType 2). Each reassembled frame is
// decoded by its frame type and handed, with the oldest command waiting for that command type, to the frame
// dispatcher; the dispatcher answers the command and acts on the frame. Adds the forced delete (cloud unbind,
// then the delete frame) and the Classic reading of device information.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ble/session/base_new_config.h"

namespace vanyx {

class VanyxBLEClassicNewConfig : public VanyxBLEBaseNewConfig {
 public:
  static std::shared_ptr<VanyxBLEClassicNewConfig> create();

  // Packet-layer callback: the frame type of the first sub-packet and the reassembled frame.
  void didPackagedNotifyType(uint8_t type, const Bytes& frame) override;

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

 protected:
  VanyxBLEClassicNewConfig() = default;
};

}  // namespace vanyx
