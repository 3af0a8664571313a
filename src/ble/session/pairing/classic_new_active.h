// VanyxBLEClassicNewActive: the pairing of single-mode Classic devices. Its steps: connect, device
// information, cloud registration, the password command (the first six characters of the cloud's local key),
// activation on the device, cloud sync, the DP query, the report. There is no cloud key step, so the 60 s
// time-out starts with the preparation, for every attempt.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ble/session/pairing/base_new_active.h"

namespace vanyx {

class VanyxBLEClassicNewActive : public VanyxBLEBaseNewActive {
 public:
  static std::shared_ptr<VanyxBLEClassicNewActive> create();

  // The registration's encrypted auth key: characters 8 to 23 of the lower-case MD5 text of the device's auth
  // key text. None without an auth key.
  static std::optional<std::string> registrationAuthKey(const std::optional<std::string>& authKey);

 protected:
  VanyxBLEClassicNewActive() = default;

  std::vector<Step> hookProcess(const StepOps& ops) override;
  void preActiveConfig() override;
  void registerToServer() override;
  std::string activeTypeName() const override { return "VanyxBLEClassicNewActive"; }
};

}  // namespace vanyx
