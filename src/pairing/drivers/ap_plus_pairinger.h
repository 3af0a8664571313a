// VanyxAPPlusPairinger (mode 7): pairing through the hotspot of a device that speaks TLS-PSK, can report
// its pairing state and the networks it sees, and can be resumed with new credentials.
//
// Preparation: the device is found by its discovery broadcast, or (configuration with uuid and PIN) at
// the phone's hotspot gateway on the PIN-keyed port; the driver opens the session, asks the device's state
// and tells the front `pairingDeviceReady` once it waits for a configuration. Configuration (after a
// resume): the AP+ service sends the credentials over the driver's session and watches the LAN, the driver
// searches the cloud for the token, brings the phone back to the router when the phone's network changes,
// re-opens the session when the phone is back on the hotspot, and turns the device's state reports into
// errors for the front. Every TLS frame of the run reaches the driver.
//
// Main queue only; made with std::make_shared.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lan/socket_channel_delegate.h"
#include "lan/socket_read_model.h"
#include "pairing/ap/ap_plus_activator_service.h"
#include "pairing/ap/pairing_mbedtls_helper.h"
#include "pairing/ap/pairing_tls_frame_reader.h"
#include "pairing/core_pairinger.h"

namespace vanyx {

class VanyxAPPairingDevice;

class VanyxAPPlusPairinger : public VanyxCorePairinger,
                             public VanyxSmartSocketChannelDelegate,
                             public VanyxPairingMbedTLSHelperDelegate {
 public:
  // Seconds: the device-address retry of the enhanced-QR start, the state query's time-out, the replay of
  // the device's announcement, the wait before joining the router after a network change, and the wait
  // before the session is re-opened on the hotspot.
  static constexpr double kAddressRetrySeconds = 1.0;
  static constexpr double kStateQueryTimeoutSeconds = 5.0;
  static constexpr double kPassUdpSeconds = 2.0;
  static constexpr double kConnectRouterDelaySeconds = 5.0;
  static constexpr double kRestartSessionDelaySeconds = 1.0;

  VanyxAPPlusPairinger();
  ~VanyxAPPlusPairinger() override;

  void pairingWithConfiguration(const VanyxSmartPairConfiguration& config,
                                std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack) override;
  void stopPairing() override;
  bool reuseTCPConnection() const override;
  void scanConnectableWiFiList(const VanyxSmartPairingScanWiFiListParam& param,
                               std::function<void(const std::vector<VanyxSmartPairingWiFiInfo>&)> success,
                               VanyxFailureError failure) override;
  void resumeWithConfiguration(const VanyxSmartPairConfiguration& config) override;
  int32_t resumeConfigWiFi(const VanyxSmartPairingResumeConfigWiFiParam& param,
                           std::optional<VanyxError>* error) override;
  void resetDevice() override;
  void searchDevice() override;
  void deviceStatusCheck(const std::string& devId) override;
  bool respondsTo(VanyxPairingDriverOp op) const override;
  // When running, the cloud search.
  void configureDevice();

  // LAN channel: discovery broadcasts in preparation; the device's LAN broadcast and every datagram for
  // the service while configuring.
  void socketDidReceiveUdpData(VanyxSmartSocketChannel& channel, const VanyxSmartSocketReadModel& model) override;
  // The session's data: frames cut from the stream and dispatched by their "reqType".
  void mbedTLSDidReceiveData(VanyxSmartMbedTLS& tls, const Bytes& data) override;
  // A partial frame of an ended session is not joined with the next session's bytes.
  void mbedTLSDidEnding(VanyxSmartMbedTLS& tls) override;

  // A network change of the phone: joins the router 5 s later when the phone has left the hotspot.
  void connectRouter();
  // The phone is back on the device's hotspot: the session is re-opened and the state asked again.
  void apRestart();

  // The Wi-Fi change monitor: process-wide, acting on the driver last resumed (held weakly).
  static void startMonitorWifiChange();
  static void stopMonitorWifiChange();
  static std::shared_ptr<VanyxAPPlusPairinger> monitoredDriver();

  // Made on first use, with the driver as its delegate.
  std::shared_ptr<VanyxPairingMbedTLSHelper> tlsHelper();
  std::shared_ptr<VanyxAPPlusActivatorService> apActService();
  const std::shared_ptr<VanyxAPPairingDevice>& pairingDevice() const { return pairingDevice_; }
  const std::string& apssid() const { return apssid_; }
  bool pairingStage() const { return pairingStage_; }
  bool wifiHasChange() const { return wifiHasChange_; }

 private:
  void startEnhanceQrConfig();
  void enhanceQrAddressFound(const std::string& phoneIp);
  void genPskKeyWithUUID(const std::string& uuid, const std::string& pin);
  void startTLSConnectWithIp(const std::string& ip, const std::string& lpv, const std::string& port,
                             std::function<void()> success);
  void queryDeviceInfo();
  void queryStateAndAnalyze(bool analyse);
  void queryDeviceState(std::function<void(const Value&, const std::optional<VanyxError>&)> handler);
  void analyzeState(bool analyse, const Value& data, const std::optional<VanyxError>& error);
  void dispatchFrame(const VanyxSmartSocketReadModel& model);
  void handlePairingStateResponse(const Value& data);
  void handlerDeviceInfoResponse(const Value& data);
  void handleQueryWiFiListResponse(const Value& data);
  void passUdp();
  void becomeMonitoredDriver();
  void listenOnLan();
  void recordConfigurationBegin();
  void reportDeviceReady();
  void reportStateError(const VanyxError& error);
  void reportResult(const VanyxError& error, uint64_t step);
  // The dataExt rows: a state arrived; a failure at stage 2 or later; a failure the service reported.
  Value dataExtBase() const;
  std::shared_ptr<VanyxAPPlusActivatorService> makeService();
  std::string announcedText(const char* key) const;

  std::shared_ptr<VanyxPairingMbedTLSHelper> tlsHelper_;
  std::shared_ptr<VanyxAPPlusActivatorService> apActService_;
  std::shared_ptr<VanyxAPPairingDevice> pairingDevice_;
  std::optional<VanyxSmartSocketReadModel> lastUdpBody_;
  VanyxPairingTLSFrameReader responseReader_;
  std::string sessionHost_;  // where the current session was opened
  std::string apssid_;
  bool pairingStage_ = false;
  bool wifiHasChange_ = false;
};

}  // namespace vanyx
