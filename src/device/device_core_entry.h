// VanyxSmartDeviceCoreEntry: the device core's entry point for modules that do not link the device core's
// classes. The account layer starts the MQTT and LAN channels through it; the MQTT login configuration reads
// the MQTT login inputs from it. Served by the module router under "VanyxSmartDeviceCoreEntry"; every lookup
// answers the shared instance.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "device/device_core_entry_protocol.h"
#include "foundation/blocks.h"
#include "mqtt/channel/mqtt_config_model.h"

namespace vanyx {

class VanyxSmartDeviceModel;

class VanyxSmartDeviceCoreEntry : public VanyxSmartDeviceCoreEntryProtocol,
                                  public VanyxSmartMQTTConfigTransferProtocol,
                                  public std::enable_shared_from_this<VanyxSmartDeviceCoreEntry> {
 public:
  // The shared instance, owned by a shared pointer so that the MQTT configuration can hold it weakly.
  static std::shared_ptr<VanyxSmartDeviceCoreEntry> shared();
  static VanyxSmartDeviceCoreEntry& sharedInstance() { return *shared(); }
  // Registers the shared instance with the module router under kVanyxSmartDeviceCoreEntryProtocol.
  static void registerWithRouter();

  // Hands the keys to the LAN device service unchanged (registWithUniversal), which then starts listening.
  void configSocketWithUniversal(bool universal, const std::string& uid, const std::optional<std::string>& configKey,
                                 const std::optional<std::string>& broadcastKey,
                                 const std::optional<std::string>& sendKey) override;
  // Keeps the MQTT login inputs (broker endpoint from `model`, app key and secret, the user's ecode, partner
  // identity and session id, the installation id; no app tag, so the legacy scheme is used), makes itself the
  // transfer object of VanyxSmartMQTTConfig and has it connect. A null `model` is ignored.
  void configMQTT(const VanyxSmartMQTTConfigModel* model, const std::string& appKey, const std::string& appSecret,
                  const std::string& ecode, const std::string& partnerIdentity, const std::string& uuid,
                  const std::string& sid) override;
  void registerQelNetServiceWithMeshId(const std::string& meshId, const std::string& meshKey,
                                       const std::string& clientId) override;
  void unRegisterQelNetService() override;
  void syncQelNetService(const Value& info) override;

  // The inputs kept by the last configMQTT, or none.
  std::optional<VanyxSmartMQTTConfiguration> transferMQTTConfiguration() override;

  // The high-power check: answers at once, on the caller's thread, whether a cached device of the home has
  // the BLE capability (bit 10) and the relay network's ability. No cloud call; `failure` is never called.
  void reqeusetDeviceHightPowerWithHomeId(int64_t homeId, VanyxSuccessBOOL success, VanyxFailureError failure);
  // Whether a device record has the relay network's ability; installed with the relay facade. Until then no
  // device has it.
  static void setQelNetAbilityCheck(std::function<bool(const VanyxSmartDeviceModel&)> check);
  // Whether a category code is one of the lock and similar categories ("ms", "videolock", ...): exact match.
  static bool _isCategoryMS(std::string_view categoryCode);

  // Forgets the kept inputs (tests).
  void resetForTesting();

  VanyxSmartDeviceCoreEntry() = default;

 private:
  std::mutex mutex_;
  std::optional<VanyxSmartMQTTConfiguration> mqttConf_;
};

}  // namespace vanyx
