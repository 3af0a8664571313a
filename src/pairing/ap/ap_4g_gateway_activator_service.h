// VanyxAP4GGatewayActivatorService: the AP service of a 4G gateway run. Besides the AP exchange it keeps
// the mobile network settings (operator, APN, APN user and password), opens the TLS-PSK session when the
// gateway announces itself, sends the settings there (type 31) and hands the gateway's "ap_cfg_4g" answer
// to the extensions. Main queue only; made with create().
#pragma once

#include <memory>
#include <string>

#include "pairing/ap/ap_activator_service.h"

namespace vanyx {

inline constexpr int32_t kVanyxAPType4GSettings = 31;

class VanyxAP4GGatewayActivatorService : public VanyxAPActivatorService {
 public:
  static std::shared_ptr<VanyxAP4GGatewayActivatorService> create();
  ~VanyxAP4GGatewayActivatorService() override;

  // Keeps the mobile settings and opens the UDP server on the configuration port; sends nothing itself.
  void startAPConfig4GGatewayWithOper(const std::string& oper, const std::string& apn, const std::string& username,
                                      const std::string& password, const std::string& token, const Value& regInfo);
  // A gateway announcement (type 17) opens the TLS session unless one runs or the service stopped.
  void socketDidReceiveUdpData(VanyxSmartSocketChannel& channel, const VanyxSmartSocketReadModel& model) override;
  // The mobile settings (type 31) when configuration type bit 0 is set; six keys with a security level.
  void send4GGatewayMessageByTLS();
  // The gateway's answers: "ap_cfg_4g" to the extensions, a hardware error ends the run.
  void mbedTLSDidReceiveData(VanyxSmartMbedTLS& tls, const Bytes& data) override;
  void handle4GGatewayResponse(const Value& body);

  // The settings message of the current configuration type.
  Value gatewayMessageBody() const;

 private:
  VanyxAP4GGatewayActivatorService() = default;
  void notifyGatewayMessage(const std::optional<Value>& message);

  std::string oper_;
  std::string apn_;
  std::string username_;
  std::string password_;
  std::string token_;
  Value pskRegInfo_ = Value::object();
  Value regInfo_;
};

}  // namespace vanyx
