// VanyxSmartMQTTConfig: turns the signed-in user's login inputs into the connection parameters of the cloud
// MQTT session and starts that session on the shared VanyxSmartMQTTChannel. It answers the channel's asks for
// a fresh model before a reconnect, for degrading a broker host in HTTP DNS, and for correcting a device
// whose topic is being subscribed.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mqtt/channel/mqtt_channel_delegate.h"
#include "mqtt/channel/mqtt_config_model.h"

namespace vanyx {

// Default of the salt that the legacy client id hashes with the session token. The broker does not check it;
// it only keeps client ids of one user apart from other SDKs'. A deployment may set its own.
inline constexpr const char* kVanyxMQTTLegacyClientIdSalt = "vanyxmqttsdk";

class VanyxSmartMQTTConfig : public VanyxSmartMQTTChannelDelegate,
                             public VanyxSmartMQTTConfigTransferProtocol,
                             public VanyxSmartMQTTSubscribeCorrectProtocol,
                             public std::enable_shared_from_this<VanyxSmartMQTTConfig> {
 public:
  static std::shared_ptr<VanyxSmartMQTTConfig> shared();
  static VanyxSmartMQTTConfig& sharedInstance() { return *shared(); }

  // The object that supplies the login inputs, held weakly.
  void setMqttConfigTransfer(std::weak_ptr<VanyxSmartMQTTConfigTransferProtocol> transfer);

  // Builds a model on the channel's queue and, when there is one, starts the channel with it on the main
  // thread, then joins the channel's delegates (with the device message service) and becomes its device
  // corrector. A close() that comes after this call and before the start cancels the start.
  void connect();
  // Drops the configuration, leaves the channel's delegates and closes the channel; the configuration drop
  // and the channel's close run on the channel's queue, so that they stay in order with connect()s.
  void close();

  // A model from freshly fetched inputs, by the universal scheme when the inputs carry an app tag, else by
  // the legacy one; none when there is no transfer object or the inputs are incomplete.
  std::shared_ptr<VanyxSmartMQTTConfigModel> generateConfigModel();
  std::shared_ptr<VanyxSmartMQTTConfigModel> generateMQTTConfigByUniversal();
  std::shared_ptr<VanyxSmartMQTTConfigModel> generateMQTTConfigByLegacy();
  // The inputs of the last build; none before the first and after close().
  std::optional<VanyxSmartMQTTConfiguration> configuration() const;

  // VanyxSmartMQTTChannelDelegate.
  std::shared_ptr<VanyxSmartMQTTConfigModel> mqttChannelWillReconnectAndChangeConfig(
      VanyxSmartMQTTChannel& channel) override;
  void degradeHost(const std::string& host) override;
  // VanyxSmartMQTTSubscribeCorrectProtocol: asks the cloud once for a fresh record of a device whose
  // communication node is neither itself nor a cached device (and that was not corrected before).
  void correctDeviceInfo(const std::string& devId) override;

  // The legacy client-id salt (default kVanyxMQTTLegacyClientIdSalt).
  void setLegacyClientIdSalt(std::string salt);

  // Hooks that later layers install at start-up:
  // - the device message service, which joins the channel's delegates after this object at every connect;
  using DelegateProvider = std::function<std::shared_ptr<VanyxSmartMQTTChannelDelegate>()>;
  static void setMessageServiceProvider(DelegateProvider provider);
  // - the device service's correction request ("vanyx.m.correct.device.get" with the device id and type 1,
  //   no blocks). Without it a correction is only logged.
  using CorrectDeviceRequest = std::function<void(const std::string& devId, int64_t type)>;
  static void setCorrectDeviceRequest(CorrectDeviceRequest request);

  // Forgets the configuration, the transfer object and the salt (tests).
  void resetForTesting();

  VanyxSmartMQTTConfig() = default;

 private:
  bool validateUniversalConfig(const std::optional<VanyxSmartMQTTConfiguration>& config) const;
  bool validateLegacyConfig(const std::optional<VanyxSmartMQTTConfiguration>& config) const;
  // mbHost, mbIp, port and useSSL of every scheme, and the client-id suffix outside the host app.
  void fillCommon(VanyxSmartMQTTConfigModel& model, const VanyxSmartMQTTConfiguration& config) const;

  mutable std::mutex mutex_;
  std::weak_ptr<VanyxSmartMQTTConfigTransferProtocol> transfer_;
  std::optional<VanyxSmartMQTTConfiguration> configuration_;
  std::string salt_ = kVanyxMQTTLegacyClientIdSalt;
  uint64_t epoch_ = 0;  // bumped by close(): a connect() of an earlier epoch does not start the channel
};

}  // namespace vanyx
