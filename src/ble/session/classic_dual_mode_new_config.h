// VanyxBLEClassicDualModeNewConfig: the session manager of Classic dual-mode devices (bleType 4). Their frames
// (55 AA ...) are built by the caller and written unchanged; a command waits for the frame that carries the
// same command byte (the frame's fourth byte), first in, first out, without a time-out.
#pragma once

#include <memory>

#include "ble/session/base_new_config.h"

namespace vanyx {

class VanyxBLEClassicDualModeNewConfig : public VanyxBLEBaseNewConfig {
 public:
  static std::shared_ptr<VanyxBLEClassicDualModeNewConfig> create();

  using VanyxBLEBaseNewConfig::publishCommandWithDeviceInfo;
  // An acknowledged command without a time-out (the plain send) is the built frame `data`, answered by the
  // device's frame with the same command byte (a frame shorter than four bytes counts as byte 0). Sends with a
  // time-out or without acknowledgement keep the session base's behaviour.
  void publishCommandWithDeviceInfo(const VanyxBLEDevicePtr& device, uint64_t type, const Bytes& data, double timeout,
                                    bool needAck, VanyxBLEDataSuccess success, VanyxFailureError failure) override;

  // Packet-layer callback: answers the oldest command waiting for the frame's command byte with the frame (on
  // the main thread); a frame no command waits for is dropped.
  void didPackagedNotifyData(const Bytes& frame) override;

  // The command byte of a dual-mode frame.
  static uint64_t commandKeyOf(const Bytes& frame);

 protected:
  VanyxBLEClassicDualModeNewConfig() = default;
};

}  // namespace vanyx
