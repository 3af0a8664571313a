// VanyxAPPairinger (mode 1): pairing through the new device's own hotspot. It starts the AP configuration
// service, which hands the device the router settings and the token over UDP or TLS-PSK; while the phone
// stays on the hotspot it configures and activates over TCP any device the LAN shows as inactive; once the
// phone has left the hotspot it has the front search the cloud for the token. It routes the LAN channel's
// datagrams (announcements to the service, the security-level device's broadcast to its flow, the device's
// error reports to the front) and asks the front for all cloud work.
//
// Main queue only; made with std::make_shared.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/notification_center.h"
#include "lan/socket_channel_delegate.h"
#include "pairing/ap/ap_activator_service.h"
#include "pairing/ap/ap_security_level_flow.h"
#include "pairing/core_pairinger.h"

namespace vanyx {

class VanyxAPPairinger : public VanyxCorePairinger,
                         public VanyxSmartSocketChannelDelegate,
                         public VanyxAPSecurityLevelFlowDataTransfer {
 public:
  VanyxAPPairinger();
  ~VanyxAPPairinger() override;

  void pairingWithConfiguration(const VanyxSmartPairConfiguration& config,
                                std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack) override;
  void stopPairing() override;
  void searchDevice() override;
  void deviceStatusCheck(const std::string& devId) override;
  void continueConfigSecurityLevelDevice() override;
  int32_t resumeConfigWiFi(const VanyxSmartPairingResumeConfigWiFiParam& param,
                           std::optional<VanyxError>* error) override;
  void scanConnectableWiFiList(const VanyxSmartPairingScanWiFiListParam& param,
                               std::function<void(const std::vector<VanyxSmartPairingWiFiInfo>&)> success,
                               VanyxFailureError failure) override;
  bool respondsTo(VanyxPairingDriverOp op) const override;

  // One pass of the hotspot loop.
  void configureDevice();
  // Type 1 {"ssid", "passwd"} to an inactive device over TCP (running only).
  void configureDevice(const std::string& devId, const std::string& ssid, const std::string& passwd,
                       VanyxSuccessDict success, VanyxFailureError failure);
  // Activates the device while the phone is on the hotspot, retrying every 2 s; afterwards checks it.
  void activateDevice(const std::string& devId);
  void activateDevice(const std::string& devId, VanyxSuccessDict success, VanyxFailureError failure);
  // The activation request's body (LAN type 2).
  Value activationBody() const;
  void reachabilityChanged(const Notification& notification);

  // VanyxSmartSocketChannelDelegate
  void socketDidReceiveUdpData(VanyxSmartSocketChannel& channel, const VanyxSmartSocketReadModel& model) override;
  void socketDidUdpClose(VanyxSmartSocketChannel& channel, const std::optional<VanyxError>& error) override;
  void socketDidTcpConnected(VanyxSmartSocketChannel& channel, const std::string& devId) override;

  // VanyxAPSecurityLevelFlowDataTransfer: answered by the front.
  void fetchPSKInfoWithSL(VanyxAPSecurityLevelFlow& flow, const Value& SL, VanyxSuccessDict success,
                          VanyxFailureError failure) override;
  void fetchInitKeyWithUUID(VanyxAPSecurityLevelFlow& flow, const std::string& uuid, VanyxSuccessString success,
                            VanyxFailureError failure) override;

  // The AP service, made on first use.
  std::shared_ptr<VanyxAPActivatorService> apActService();
  const std::string& apssid() const { return apssid_; }
  bool reported() const { return reported_; }

 protected:
  // Makes the service this driver runs (the 4G driver makes its own) with the driver's blocks.
  virtual std::shared_ptr<VanyxAPActivatorService> makeService();
  // The blocks every hotspot service of a driver gets, holding the driver weakly.
  VanyxAPActivatorExtensions::RequestBlock requestBlock();
  VanyxAPActivatorExtensions::UpdateBlock updateBlock();
  VanyxAPActivatorExtensions::AssemblyBlock assemblyBlock();
  VanyxAPActivatorExtensions::SuccessBlock successBlock();
  VanyxAPActivatorExtensions::FailureBlock failureBlock();
  VanyxAPActivatorExtensions::DidPassWiFiBlock didPassWiFiBlock();
  void attachServiceBlocks(VanyxAPActivatorService& service);
  // The flags, the start date, the LAN channel and the reachability observation of a start.
  void prepareStart();
  void observeReachability();
  // Reads the phone's SSID off the main queue and continues with it (empty when none) on main.
  void readSSID(std::function<void(VanyxAPPairinger&, const std::string&)> next);
  void recordStart(const std::string& ssid);
  void recordTokenBegin();

  std::string apssid_;
  bool reported_ = false;
  std::vector<std::string> discoveryDevices_;
  double startDate_ = 0;

 private:
  void continueStart(const std::string& ssid);
  void handleAnnouncement(VanyxSmartSocketChannel& channel, const VanyxSmartSocketReadModel& model);
  void handleErrorReport(const VanyxSmartSocketReadModel& model);
  void configureLater();

  std::shared_ptr<VanyxAPActivatorService> apActService_;
  ObserverToken reachabilityObserver_;
};

}  // namespace vanyx
