// What the cloud MQTT session is built from: the login inputs of the signed-in user
// (`VanyxSmartMQTTConfiguration`) and the connection parameters the channel connects with
// (`VanyxSmartMQTTConfigModel`).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vanyx {

// The login inputs: broker endpoint and the user's credentials, as the device-core entry fills them.
struct VanyxSmartMQTTConfiguration {
  std::string mbHost;
  std::string mbIp;
  int32_t mbPort = 0;
  bool useSSL = false;
  std::string quicHost;
  std::string quicIp;
  int32_t quicPort = 0;
  bool useQUIC = false;
  std::optional<std::string> appTag;
  std::string accessId;
  std::string appSecret;
  std::string ecode;
  std::string partnerIdentity;
  std::string terminalId;
  std::string token;
  std::string uid;
  int64_t timestamp = 0;
};

// What the channel connects with. Copying plays the mutable copy: every field but `quicEnabled` is carried.
class VanyxSmartMQTTConfigModel {
 public:
  std::string clientId;
  std::string userName;
  std::string password;
  std::string mbHost;
  // Broker address resolved through HTTP DNS; the transport connects here when set, else to `mbHost`.
  std::optional<std::string> mbIp;
  int32_t port = 0;
  bool useSSL = false;
  std::string quicHost;
  std::string quicIp;
  int32_t quicPort = 0;
  bool useQUIC = false;
  bool quicEnabled = false;

  VanyxSmartMQTTConfigModel() = default;
  // The mutable copy: `quicEnabled` is not carried over.
  std::shared_ptr<VanyxSmartMQTTConfigModel> mutableCopy() const;
};

// Supplies the current login inputs to the MQTT configuration builder.
class VanyxSmartMQTTConfigTransferProtocol {
 public:
  virtual ~VanyxSmartMQTTConfigTransferProtocol() = default;
  // The current configuration, or none.
  virtual std::optional<VanyxSmartMQTTConfiguration> transferMQTTConfiguration() { return std::nullopt; }
};

}  // namespace vanyx
