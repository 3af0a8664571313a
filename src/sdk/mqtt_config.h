// The app's broker settings: host from the user's or region's domain record, port, TLS and QUIC.
#pragma once

#include <cstdint>
#include <string>

namespace vanyx {

class VanyxSmartDomainConfigurable;

class VanyxMqttConfig {
 public:
  static constexpr uint16_t kDefaultPort = 8883;
  static constexpr uint16_t kDefaultQuicPort = 443;

  // The host of the signed-in user's record when it names one ("mobileMqttsUrl", else "mobileMqttUrl"),
  // else the region's, else empty.
  static std::string hostFrom(const VanyxSmartDomainConfigurable* user, const VanyxSmartDomainConfigurable& region);

  std::string mbHost;
  // The broker port is a setting so that a deployment (or a test broker on loopback) can move it.
  uint16_t port = kDefaultPort;
  bool useSSL = true;
  uint16_t quicPort = kDefaultQuicPort;
  bool useQUIC = true;
};

}  // namespace vanyx
