// VanyxBLESecretNewActive: the pairing of single-mode Security-generation devices. It picks the pipeline's
// steps (key, connect, device information, chip check, registration, activation, sync, accessories, extension
// module, notify) and supplies the Security parts: the start analytics with the product query, the hand-over
// of the cloud key to the codec, the cloud registration request and the extension-module activation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ble/session/pairing/base_new_active.h"

namespace vanyx {

class VanyxBLESecretNewActive : public VanyxBLEBaseNewActive {
 public:
  static std::shared_ptr<VanyxBLESecretNewActive> create();

  // The registration's `encryptedAuthKey`: the device's auth key as is when it takes a registered key,
  // otherwise the middle 16 hex digits of the MD5 of the bytes the auth key spells. None without an auth key.
  static std::optional<std::string> registrationAuthKey(const VanyxBLESecurityDevInfo& reply);
  // The registration's MAC: the reply's BLE MAC, but the session's own MAC for a device identified by MAC.
  static std::string registrationMac(const VanyxBLESecurityDevInfo& reply, const VanyxBLEDeviceFields& fields);
  // The registration options of the reply and the session.
  static Value registrationOptions(const VanyxBLESecurityDevInfo& reply, const VanyxBLEDeviceFields& fields);

 protected:
  VanyxBLESecretNewActive() = default;

  std::vector<Step> hookProcess(const StepOps& ops) override;
  void preActiveConfig() override;
  void configCryptology(const Value& result) override;
  void registerToServer() override;
  void activateExtModule() override;
  void queryFittingInfo() override;
  std::string activeTypeName() const override { return "VanyxBLESecretNewActive"; }
};

}  // namespace vanyx
