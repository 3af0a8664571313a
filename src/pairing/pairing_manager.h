// VanyxPairingManager: the one object through which the pairing front drives the Wi-Fi pairing layer. Each
// front owns its manager. A start turns the activator mode into a driver (through the mode table), hands it
// the run's configuration, the front as handler delegate and the run's analytics configuration; later the
// front's requests (stop, search, resume, Wi-Fi list...) are forwarded to that driver. Next to this it
// publishes pairing messages to gateways over the cloud MQTT channel, and offers the class operations
// around pairing (current Wi-Fi, hotspot joining, local-network permission, the EZ sender).
//
// Used on the main queue only; it has no lock. The mode table is process-wide and may be changed from any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/error.h"
#include "foundation/value.h"
#include "pairing/local_network_auther.h"
#include "pairing/pairing_delegates.h"
#include "pairing/pairing_models.h"
#include "pairing/pairing_protocol.h"
#include "pairing/smartlink/smart_config.h"

namespace vanyx {

using VanyxPairingDriverFactory = std::function<std::shared_ptr<VanyxPairingProtocol>()>;

class VanyxPairingManager {
 public:
  VanyxPairingManager() = default;
  VanyxPairingManager(const VanyxPairingManager&) = delete;
  VanyxPairingManager& operator=(const VanyxPairingManager&) = delete;

  // --- The mode table ---------------------------------------------------------------------------------
  // Installs (or, with an empty factory, removes) the driver factory of a mode; answers the one it replaced.
  static VanyxPairingDriverFactory setDriverFactory(uint64_t mode, VanyxPairingDriverFactory factory);
  // Whether a start in `mode` makes a driver.
  static bool hasDriverForMode(uint64_t mode);

  // --- A run -----------------------------------------------------------------------------------------
  // Takes the register string apart (config.token: a 14-character string gives token and register string,
  // anything else empties both), makes the mode's driver unless the current one reuses its connection,
  // hands it the delegate, sets isPairing and starts it with logTrackConfiguration(). A mode without a
  // driver makes none: the run then reports nothing (the front decides what to do first).
  void startPairingWithConfiguration(const VanyxSmartPairConfiguration& config, uint64_t mode,
                                     std::weak_ptr<VanyxSmartPairingHandlerDelegate> delegate);
  // Clears hasSuccess and stops the current driver (kept until the next start).
  void stopConfigWiFi();
  // stopConfigWiFi, then the EZ sender's stop.
  void stopConfigWifiUnBind();
  void stopConfigZigbeeSubDevice() { stopConfigWiFi(); }
  // The current driver's search, continue and reset, when it has them; otherwise ignored.
  void searchDevices();
  void continueConfigSecurityLevelDevice();
  void resetDevice();
  // Forwarded to a driver that can resume (AP, AP+); 2 with no driver, 3 for another driver.
  int32_t resumeConfigWiFi(const VanyxSmartPairingResumeConfigWiFiParam& param, std::optional<VanyxError>* error);
  // Resumes an AP+ driver with new router data; with another driver only logs code 3.
  void resumeAPPlusWithConfiguration(const VanyxSmartPairConfiguration& config);
  // Forwarded to a driver that can list networks; otherwise failure with code 2 or 3 (nothing without a
  // failure block).
  void scanConnectableWiFiList(const VanyxSmartPairingScanWiFiListParam& param,
                               std::function<void(const std::vector<VanyxSmartPairingWiFiInfo>&)> success,
                               VanyxFailureError failure);

  // --- Messages to gateways --------------------------------------------------------------------------
  // Publishes `message` as the body of a device message of `protocol` to "smart/mb/out/<devId>", encoded
  // with the given local key and payload version (the anti-replay sequence rises by one from 2.2). On
  // failure the MQTT channel is asked to reconnect when it is not connected. Exactly one block runs, on
  // main. An unsafe device id or an empty local key fails with 1501 without a publish.
  void publishMqttMsg(const Value& message, int64_t protocol, const std::string& devId, const std::string& localKey,
                      double pv, VanyxSuccessHandler success, VanyxFailureError failure);
  // The same with protocol 200 to the gateway.
  void pairingSubDeviceWithGwId(const std::string& gwId, const Value& message, const std::string& localKey, double pv,
                                VanyxSuccessHandler success, VanyxFailureError failure);

  // --- Fields ----------------------------------------------------------------------------------------
  const std::shared_ptr<VanyxPairingProtocol>& pairinger() const { return pairinger_; }
  const std::string& token() const { return token_; }
  const std::string& registerString() const { return registerString_; }
  bool isPairing() const { return isPairing_; }
  void setIsPairing(bool v) { isPairing_ = v; }
  bool hasSuccess() const { return hasSuccess_; }
  void setHasSuccess(bool v) { hasSuccess_ = v; }
  bool isReported() const { return isReported_; }
  void setIsReported(bool v) { isReported_ = v; }
  const std::string& miniPairId() const { return miniPairId_; }
  void setMiniPairId(std::string v) { miniPairId_ = std::move(v); }
  // Held weakly: the front owns it.
  std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrackConfiguration() const { return logTrackConfiguration_.lock(); }
  void setLogTrackConfiguration(const std::shared_ptr<VanyxSmartLogTrackConfiguration>& c) { logTrackConfiguration_ = c; }
  uint64_t mode() const { return mode_; }
  void setMode(uint64_t v) { mode_ = v; }
  const std::string& gwId() const { return gwId_; }
  void setGwId(std::string v) { gwId_ = std::move(v); }
  const std::string& productId() const { return productId_; }
  void setProductId(std::string v) { productId_ = std::move(v); }

  // The driver's log-track type when it has one, else the type set here.
  std::string type() const;
  void setType(std::string v) { type_ = std::move(v); }
  // The driver's current step (empty without a driver) and extra data (an empty dictionary when none).
  std::string pairStep() const;
  Value dataExt() const;

  // --- Class operations ------------------------------------------------------------------------------
  // The phone's current Wi-Fi name and BSSID (VanyxPairingUtils), answered on main.
  static void getSSID(VanyxSuccessString success, VanyxFailureError failure);
  static void getBSSID(VanyxSuccessString success, VanyxFailureError failure);
  // Joins a device hotspot through the host's helper and checks the SSID 1 s later (prefix: the name
  // starts with it); failure 207201 (domain "NSCocoaErrorDomain", the helper's code as text), also at once
  // on main when no helper is installed.
  static void connectSSID(const std::string& ssid, const std::string& pwd, VanyxSuccessHandler success,
                          VanyxFailureError failure);
  static void connectSSIDPrefix(const std::string& prefix, const std::string& pwd, VanyxSuccessHandler success,
                                VanyxFailureError failure);
  static void disconnectWifiWithSSID(const std::string& ssid);
  // Passes the join to the host's hotspot helper as it is (no SSID check); without a helper only logs, and
  // `completion` is never called. The helper calls `completion` once, on any thread.
  static void connectWifiWithSSID(const std::string& ssid, const std::string& password,
                                  std::function<void(const std::optional<VanyxError>&)> completion);

 private:
  std::shared_ptr<VanyxPairingProtocol> pairinger_;
  std::string token_;
  std::string registerString_;
  bool isPairing_ = false;
  bool hasSuccess_ = false;
  bool isReported_ = false;
  std::string miniPairId_;
  std::weak_ptr<VanyxSmartLogTrackConfiguration> logTrackConfiguration_;
  std::string type_;
  uint64_t mode_ = 0;
  std::string gwId_;
  std::string productId_;
};


}  // namespace vanyx
