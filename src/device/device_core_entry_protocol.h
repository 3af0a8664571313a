// The device core's entry point for modules that do not link the device core: the account layer starts the
// MQTT and LAN channels through it. Found through the module router under kVanyxSmartDeviceCoreEntryProtocol.
#pragma once

#include <optional>
#include <string>

#include "foundation/value.h"
#include "sdk/module_router.h"

namespace vanyx {

class VanyxSmartMQTTConfigModel;

inline constexpr const char* kVanyxSmartDeviceCoreEntryProtocol = "VanyxSmartDeviceCoreEntry";

class VanyxSmartDeviceCoreEntryProtocol : public VanyxSmartModuleProtocol {
 public:
  // LAN keys for the LAN device service (absent keys: the built-in shared keys).
  virtual void configSocketWithUniversal(bool universal, const std::string& uid,
                                         const std::optional<std::string>& configKey,
                                         const std::optional<std::string>& broadcastKey,
                                         const std::optional<std::string>& sendKey) = 0;
  // MQTT login inputs; `model` null is ignored.
  virtual void configMQTT(const VanyxSmartMQTTConfigModel* model, const std::string& appKey,
                          const std::string& appSecret, const std::string& ecode,
                          const std::string& partnerIdentity, const std::string& uuid,
                          const std::string& sid) = 0;
  virtual void registerQelNetServiceWithMeshId(const std::string& meshId, const std::string& meshKey,
                                               const std::string& clientId) = 0;
  virtual void unRegisterQelNetService() = 0;
  virtual void syncQelNetService(const Value& info) = 0;
};

}  // namespace vanyx
