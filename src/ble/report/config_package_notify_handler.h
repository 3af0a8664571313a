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
};

}  // namespace vanyx
