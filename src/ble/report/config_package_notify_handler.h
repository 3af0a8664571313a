// VanyxBLEConfigPackageNotifyHandler: the shared receiver of decoded device packets, installed as the package
// receiver of every session manager. It completes the command waiting for each packet with the packet's data,
// and hands DP reports, IoT and app transparent data and the device's link-encryption state back to the
// session manager.
#pragma once

#include <memory>

#include "ble/session/config_protocol.h"

namespace vanyx {

class VanyxBLEConfigPackageNotifyHandler : public VanyxSmartBLEConfigPackageNotify {
 public:
  static std::shared_ptr<VanyxBLEConfigPackageNotifyHandler> sharedInstance();

  void secretConfigPackageWithDeviceInfo(const VanyxBLEDevicePtr& device,
                                         const VanyxSmartBLEConfigNotifyItem& item) override;
  // Classic frames: DP reports (command types 3 and 91) and timed DP reports (100, marked 0x85) go to the
  // session manager; answers of types 1 and 2 succeed when their bytes end in 00.
  void classicConfigPackageWithDeviceInfo(const VanyxBLEDevicePtr& device,
                                          const VanyxSmartBLEConfigNotifyItem& item) override;
  // Plus frames: the same on the business data.
  void plusConfigPackageWithDeviceInfo(const VanyxBLEDevicePtr& device,
                                       const VanyxSmartBLEConfigNotifyItem& item) override;

  // Whole Wi-Fi transport data of a Security device (head bytes removed): a big-endian 2-byte sub-command,
  // then its body. Sub-command 3 carries the networks the device sees, 4 its Wi-Fi configuration state; both
  // are JSON between the first "{" and the last "}" and are posted on the main queue under the device's uuid.
  // Anything shorter than 3 bytes, of another sub-command or without a JSON object posts nothing.
  void handleComboWifiTransportTotalData(const Bytes& data, const VanyxBLEDevicePtr& device);
};

}  // namespace vanyx
