// VanyxBLEPlusNewActive: the pairing of single-mode Plus devices. Its steps: cloud key (key 1 and the server
// random go to the Plus codec), connect, device information, cloud registration (the device's auth key as
// is), activation on the device, cloud sync, the DP query, the report. The codec's auth key comes from the
// first six characters of the cloud's local key.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ble/session/pairing/base_new_active.h"

namespace vanyx {

class VanyxBLEPlusNewActive : public VanyxBLEBaseNewActive {
 public:
  static std::shared_ptr<VanyxBLEPlusNewActive> create();

 protected:
  VanyxBLEPlusNewActive() = default;

  std::vector<Step> hookProcess(const StepOps& ops) override;
  void preActiveConfig() override;
  void configCryptology(const Value& result) override;
  void registerToServer() override;
  std::string activeTypeName() const override { return "VanyxBLEPlusNewActive"; }
};

}  // namespace vanyx
