// A simulated Security-generation device with a second radio, built on the simulated Security device: a Wi-Fi
// dual-mode device (advertised kinds 6, 7, 9 and 11, the wired capability bit) that takes Wi-Fi credentials
// as a config-33 command or, at a security level, as transparent data, answers them 00, 01 or not at all,
// drops its BLE link when it "joins Wi-Fi" and advertises again; that answers the configuration state query
// and the network list scan as Wi-Fi transport data; and a Zigbee-module device (kind 8) that reports its
// Zigbee MAC and takes the gateway's network parameters as a config-64 command.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/value.h"
#include "testbed/ble/security_ble_device.h"

namespace vanyx::testbed {

// The advertisement kinds, by the kind number a scan derives from them.
enum class DualModeAdvertKind { wifi6, wifi7, wifi9, wifi11, zigbee8 };

struct DualModeBehaviour {
  // The answer to the Wi-Fi credentials (config type 33); none: silent.
  std::optional<uint8_t> credentialAnswer = 0x00;
  // Drop the BLE link and advertise again once the credentials arrived (as a device joining Wi-Fi does).
  bool joinWifiAfterCredentials = false;
  // The configuration state the device reports to a state query (sub-command 4); none: no report.
  std::optional<Value> configState = Value{{"stage", 0}, {"status", 0}, {"type", 1}};
  // The networks the device reports to a list scan (sub-command 3), as the "wifi_list" member; none: no report.
  std::optional<Value> networks = Value::array();
  // The answer to the gateway's network parameters (config type 64); none: silent.
  std::optional<uint8_t> gatewayAnswer = 0x00;
  // The provisioning log the device answers a log request with (sub-command 5); none: no answer.
  std::optional<Bytes> deviceLog;
  // Called (on a background thread) with the credentials the device was given, read as JSON
  // ({"ssid", "pwd", "token", ...}), once per credential payload.
  std::function<void(const Value& credentials)> onCredentials;
};

class SecurityDualModeBleDevice : public SecurityBleDevice {
 public:
  // A dual-mode device of `kind`; `wired` sets capability bit 9 (a device with a wired link needs no Wi-Fi).
  // A security-level device (`securityLevel` set) takes its credentials through transparent data.
  static SecurityDeviceProfile dualModeProfile(DualModeAdvertKind kind, bool wired = false,
                                               std::optional<uint8_t> securityLevel = std::nullopt);
  static std::shared_ptr<SecurityDualModeBleDevice> create(VirtualAir& air, SecurityDeviceProfile profile,
                                                           SecurityDeviceKeys keys, DualModeBehaviour behaviour = {});

  void setBehaviour(DualModeBehaviour behaviour);

  // ---- what the device received ----
  // Credential payloads of config type 33, as sent (JSON text and its terminating zero byte).
  std::vector<Bytes> credentials() const;
  // Transparent data payloads, head bytes removed (a security-level device's credentials: 00 01 and JSON).
  std::vector<Bytes> transparentCredentials() const;
  // Wi-Fi transport requests, head bytes removed (sub-command and body).
  std::vector<Bytes> wifiTransportRequests() const;
  // Gateway parameter payloads of config type 64, as sent.
  std::vector<Bytes> gatewayParameters() const;

  // Drops the BLE link and advertises again, as the device does when it switches to Wi-Fi.
  void joinWifi();
  // A network error report (config type 34) carrying `code` in one byte.
  void reportNetworkError(uint8_t code);
  // A provisioning stage report as Wi-Fi transport data (sub-command 4).
  void reportConfigState(const Value& state);

 protected:
  std::optional<std::optional<Bytes>> variantAnswer(const SecurityDeviceCommand& command) override;
  void afterVariantAnswer(const SecurityDeviceCommand& command) override;

 private:
  uint8_t reportFlag() const;

  mutable std::mutex dualMutex_;
  DualModeBehaviour behaviour_;
  size_t transparentSeen_ = 0;
  size_t wifiTransportSeen_ = 0;
};

}  // namespace vanyx::testbed
