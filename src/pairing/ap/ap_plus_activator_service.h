// VanyxAPPlusActivatorService: the device-facing worker of AP+ pairing. While the phone is on the new
// device's hotspot it sends the router's credentials (and the registration info of the device's security
// level) over the TLS-PSK session that the driver shares with it; afterwards it watches for the device on
// the LAN, asks it there for its pairing state and log (type 66) and turns the failures it reports into
// errors. A watchdog rejoins the device's hotspot when the device does not show up on the LAN, and reports
// a device that activated but never came online.
//
// The driver owns the service, hands it the session, forwards the device's broadcasts and learns of
// failures through `pairFailed` and of a rejoined hotspot through `deviceAPRestart`. All waits run on the
// SDK clock. Main queue only; made with create() (delayed steps and callbacks hold it weakly).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "foundation/delayed_calls.h"
#include "foundation/error.h"
#include "foundation/value.h"
#include "lan/socket_channel_delegate.h"
#include "pairing/ap/ap_activator_extensions.h"
#include "pairing/ap/pairing_mbedtls_helper.h"
#include "pairing/pairing_models.h"

namespace vanyx {

class VanyxAPPairingDevice;
class VanyxAPSecurityLevelFlow;
class VanyxSmartSocketReadModel;

// The LAN type of an AP+ device's state and log exchange.
inline constexpr int32_t kVanyxAPPlusLanType = 66;
// The error of a device that activated but did not come online.
inline constexpr int32_t kVanyxAPPlusNotOnlineCode = 207224;

class VanyxAPPlusActivatorService : public VanyxPairingMbedTLSHelperDelegate,
                                    public VanyxSmartSocketChannelDelegate,
                                    public std::enable_shared_from_this<VanyxAPPlusActivatorService> {
 public:
  using PairFailedBlock = std::function<void(const VanyxError&)>;
  using FailedToConnectWiFiBlock =
      std::function<void(const std::string& uuid, const Value& stage, const Value& status)>;

  // Seconds of the watchdog: its tick, the search window before the hotspot is rejoined, the LAN check,
  // the late check and the wait after a hotspot join.
  static constexpr double kWatchdogTickSeconds = 2.0;
  static constexpr double kLanSearchWindowSeconds = 70.0;
  static constexpr double kLanCheckSeconds = 108.0;
  static constexpr double kLateCheckSeconds = 118.0;
  static constexpr double kJoinSettleSeconds = 1.0;

  static std::shared_ptr<VanyxAPPlusActivatorService> create();
  ~VanyxAPPlusActivatorService() override;

  // Starts a pairing: the credentials, token and registration info of `config`, the pre-shared key when it
  // has a uuid and a PIN, the watchdog and its two checks, the UDP server of the device's announcements.
  void startAPConfigureDeviceWithConfig(const VanyxSmartPairConfiguration& config);
  // Derives the session key from the PIN (PBKDF2, the uuid as salt) and makes the uuid the PSK identity.
  void genPskKeyWithUUID(const std::string& uuid, const std::string& pin);
  // A device announcement (type 17; others are ignored): opens the session when needed and sends the
  // credentials once per exchange. The announcement must come from the address it names.
  void receiveUdpData(const VanyxSmartSocketReadModel& model);
  void socketDidReceiveUdpData(VanyxSmartSocketChannel& channel, const VanyxSmartSocketReadModel& model) override;
  // The device's own broadcast on the LAN (type 19, "active" 0).
  void receiveBroadCast(const VanyxSmartSocketReadModel& model);
  // Joins the phone to the router network; the outcome is not reported.
  void connectWifi();
  // New credentials: 0, or the refusal code (1, 6 or 7) with `error` set.
  int32_t resumeConfigWiFi(const VanyxSmartPairingResumeConfigWiFiParam* param, std::optional<VanyxError>* error);
  // Stops every step, the sessions and the UDP server. Idempotent.
  void stopAPConfigure();

  // The device's type-66 reports on the LAN session.
  void socketDidReceiveTcpData(VanyxSmartSocketChannel& channel, const VanyxSmartSocketReadModel& model, long tag,
                               const std::string& devId) override;
  // A session that ended or failed lets the next announcement start a new exchange.
  void mbedTLSDidCloseWithError(VanyxSmartMbedTLS& tls, const VanyxError& error) override;
  void mbedTLSDidReceiveFailedWithError(VanyxSmartMbedTLS& tls, const VanyxError& error) override;
  void mbedTLSDidWriteFailedWithData(VanyxSmartMbedTLS& tls, const Bytes& data) override;

  // Set by the driver.
  std::shared_ptr<VanyxPairingMbedTLSHelper> tlsHelper;
  std::string apssid;
  bool slApDisable = false;
  bool isApEncrypted = false;  // kept for the driver
  std::shared_ptr<VanyxAPActivatorExtensionsProtocol> extensions;  // kept, not used in AP+ pairing
  std::function<void()> didStartTokenPullingBlock;
  FailedToConnectWiFiBlock didFailedToConnectWiFiToDeviceBlock;  // kept, not used in AP+ pairing
  PairFailedBlock pairFailed;
  std::function<void()> deviceAPRestart;

  bool quit() const { return quit_; }
  bool isPairing() const { return isPairing_; }
  bool payloadRdy() const { return payloadRdy_; }
  int64_t retryCount() const { return retryCount_; }
  uint64_t type() const { return type_; }
  const Value& regInfo() const { return regInfo_; }
  const std::string& ipSec3() const { return ipSec3_; }
  const std::shared_ptr<VanyxAPPairingDevice>& pairingDevice() const { return pairingDevice_; }
  const std::shared_ptr<VanyxAPSecurityLevelFlow>& slFlower() const { return slFlower_; }

 private:
  VanyxAPPlusActivatorService();
  template <typename Step>
  void later(const char* key, double seconds, Step step);
  std::shared_ptr<VanyxPairingMbedTLSHelper> helper();
  // Schedules the watchdog and the two checks, replacing any earlier schedule.
  void scheduleWatchdog();
  // Opens the session to the device and sends the credentials once its handshake is done.
  void openSessionAndSend(const std::string& host, const std::string& lpv);
  void sendMessageByTLS();
  void startQueryDevice();
  void queryAPDeviceState();
  void rejoinDeviceHotspot();
  void afterHotspotJoin();
  void retryHotspotOnce();
  void connectDevice();
  void queryDeviceStates();
  void queryDeviceLog();
  void tcpRequestWithParams(const Value& body);
  void checkDeviceInLan();
  void willTimeout();
  void reportFailure(const VanyxError& error);
  // Joins a network through the pairing manager's hotspot helper; the outcome on the main queue.
  void connectWifiWithSSID(const std::string& ssid, const std::string& password, std::function<void()> success,
                           std::function<void(const VanyxError&)> failure);

  bool quit_ = false;
  bool isPairing_ = false;
  bool payloadRdy_ = false;
  int64_t retryCount_ = 0;
  uint64_t type_ = 0;
  MonoTime cmdSendDate_{};
  std::string ssid_;
  std::string password_;  // the router's password: never logged
  std::string token_;
  std::string ipSec3_;
  Value pskRegInfo_ = Value::object();
  Value regInfo_;
  std::shared_ptr<VanyxAPPairingDevice> pairingDevice_;
  std::shared_ptr<VanyxAPSecurityLevelFlow> slFlower_;
  DelayedCalls delayed_;
};

}  // namespace vanyx
