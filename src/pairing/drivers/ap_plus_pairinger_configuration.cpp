// The configuration phase of the AP+ driver: both resumes, the replay of the device's announcement, the
// Wi-Fi change monitor with the router join it leads to, and the session re-opened on the hotspot.
#include <mutex>

#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/never_destroyed.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_log_utils.h"
#include "lan/socket_channel.h"
#include "pairing/ap/ap_pairing_device.h"
#include "pairing/ap/ap_pairing_settings.h"
#include "pairing/drivers/ap_plus_pairinger.h"
#include "pairing/pairing_utils.h"
#include "platform/net/network_info_util.h"
#include "platform/net/network_status_listener.h"

namespace vanyx {

namespace {

constexpr std::string_view kAPPlusConfigurationTrackType = "wifi_config_ap_8";
// The analytics event of the configuration phase's beginning (both resumes).
constexpr std::string_view kAPPlusConfigurationEventId = "vanyx_9m40869k3nqgxqplnhcijwabcizn6leq";
// A network change is handled once within this many seconds.
constexpr double kAPPlusNetworkChangeSettleSeconds = 1.0;

double apPlusConfigurationMillisecondsNow() { return Clock::wallSecondsSince1970() * 1000.0; }

// The process-wide Wi-Fi change monitor: the network change events and the driver they act on.
struct APPlusWifiChangeMonitor {
  std::mutex mutex;  // guards what follows
  std::weak_ptr<VanyxAPPlusPairinger> target;
  VanyxNetworkChangeMonitor events;
  ObserverToken observer;
  bool changeInProgress = false;  // a change is being handled; cleared 1 s later
  TimerHandle settle;
};

APPlusWifiChangeMonitor& apPlusWifiChangeMonitor() {
  static NeverDestroyed<APPlusWifiChangeMonitor> monitor;
  return *monitor;
}

void apPlusOnNetworkChange() {
  auto& monitor = apPlusWifiChangeMonitor();
  std::shared_ptr<VanyxAPPlusPairinger> target;
  {
    std::lock_guard lock(monitor.mutex);
    if (monitor.changeInProgress) return;
    monitor.changeInProgress = true;
    target = monitor.target.lock();
    monitor.settle = mainQueue()->after(secondsToDuration(kAPPlusNetworkChangeSettleSeconds), [] {
      auto& m = apPlusWifiChangeMonitor();
      std::lock_guard inner(m.mutex);
      m.changeInProgress = false;
    });
  }
  if (target) target->connectRouter();
}

}  // namespace

void VanyxAPPlusPairinger::listenOnLan() {
  // The device's broadcast on the LAN reaches the service through this driver; an enhanced-QR start never
  // listened on the LAN, so the configuration phase starts listening itself.
  auto& channel = VanyxSmartSocketChannel::sharedInstance();
  channel.addDelegate(weakSelf<VanyxAPPlusPairinger>().lock());
  channel.initUdpServerWithPort(vanyxsdk_apPairingSettings().configPort);
}

void VanyxAPPlusPairinger::becomeMonitoredDriver() {
  {
    auto& monitor = apPlusWifiChangeMonitor();
    std::lock_guard lock(monitor.mutex);
    monitor.target = weakSelf<VanyxAPPlusPairinger>();
  }
  wifiHasChange_ = false;
  stopMonitorWifiChange();
  startMonitorWifiChange();
}

void VanyxAPPlusPairinger::recordConfigurationBegin() {
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kAPPlusConfigurationEventId,
                                           Value{{"pairId", miniPairId_},
                                                 {"type", kAPPlusConfigurationTrackType},
                                                 {"token", token_},
                                                 {"apIpType", apActService()->ipSec3()},
                                                 {"uuid", announcedText("uuid")},
                                                 {"pid", announcedText("productKey")},
                                                 {"beginTime", apPlusConfigurationMillisecondsNow()}});
}

void VanyxAPPlusPairinger::resumeWithConfiguration(const VanyxSmartPairConfiguration& config) {
  VanyxSmartPairConfiguration resumed = config;
  resumed.pin = config_.pin;
  resumed.uuid = config_.uuid;
  VanyxCorePairinger::pairingWithConfiguration(resumed, logTrack_);
  becomeMonitoredDriver();
  listenOnLan();
  auto weak = weakSelf<VanyxAPPlusPairinger>();
  auto next = [weak](const std::string& ssid) {
    auto self = weak.lock();
    if (!self) return;
    if (!ssid.empty()) self->apssid_ = ssid;
    if (!self->config_.token.empty()) {
      auto service = self->apActService();
      service->isApEncrypted = self->config_.isApEncrypted;
      service->slApDisable = self->config_.slApDisable;
      self->pairingStage_ = true;
      service->apssid = self->apssid_;
      service->tlsHelper = self->tlsHelper();
      service->startAPConfigureDeviceWithConfig(self->config_);
      self->passUdp();
      self->recordConfigurationBegin();
    }
    if (auto track = self->logTrackDelegate()) {
      const std::string type = self->logTrack_ ? self->logTrack_->type : std::string();
      track->logTrackFullLinkWithAttribute(Value{{"type", type}}, Value{{"step", "token"}}, "begin");
    }
  };
  VanyxPairingUtils::getSSID([next](const std::string& ssid) { next(ssid); }, [next](const VanyxError&) { next(""); });
  configureDevice();
}

int32_t VanyxAPPlusPairinger::resumeConfigWiFi(const VanyxSmartPairingResumeConfigWiFiParam& param,
                                               std::optional<VanyxError>* error) {
  // Either resume makes this driver the one the Wi-Fi change monitor acts on.
  becomeMonitoredDriver();
  listenOnLan();
  isRunning_ = true;
  auto service = apActService();
  if (service->didStartTokenPullingBlock) service->didStartTokenPullingBlock();
  pairingStage_ = true;
  recordConfigurationBegin();
  service->tlsHelper = tlsHelper();
  if (service->apssid.empty()) service->apssid = apssid_;
  const int32_t code = service->resumeConfigWiFi(&param, error);
  if (lastUdpBody_) service->receiveUdpData(*lastUdpBody_);
  return code;
}

void VanyxAPPlusPairinger::passUdp() {
  if (lastUdpBody_) apActService()->receiveUdpData(*lastUdpBody_);
  auto weak = weakSelf<VanyxAPPlusPairinger>();
  delayed_.perform("passUdp", secondsToDuration(kPassUdpSeconds), [weak] {
    if (auto self = weak.lock()) self->passUdp();
  });
}

void VanyxAPPlusPairinger::startMonitorWifiChange() {
  auto& monitor = apPlusWifiChangeMonitor();
  std::lock_guard lock(monitor.mutex);
  if (monitor.events.isRunning()) return;
  monitor.observer = NotificationCenter::defaultCenter().addObserver(
      std::string(kVanyxNetworkChangedNotification), mainQueue(), [](const Notification&) { apPlusOnNetworkChange(); });
  monitor.events.start();
}

void VanyxAPPlusPairinger::stopMonitorWifiChange() {
  auto& monitor = apPlusWifiChangeMonitor();
  ObserverToken observer;
  {
    std::lock_guard lock(monitor.mutex);
    monitor.events.stop();
    observer = std::move(monitor.observer);
  }
  // Removed outside the lock: a change being delivered right now takes that lock.
  observer.reset();
}

std::shared_ptr<VanyxAPPlusPairinger> VanyxAPPlusPairinger::monitoredDriver() {
  auto& monitor = apPlusWifiChangeMonitor();
  std::lock_guard lock(monitor.mutex);
  return monitor.target.lock();
}

void VanyxAPPlusPairinger::connectRouter() {
  auto weak = weakSelf<VanyxAPPlusPairinger>();
  delayed_.perform("connectRouter", secondsToDuration(kConnectRouterDelaySeconds), [weak] {
    auto self = weak.lock();
    if (!self) return;
    const std::string ssid = VanyxSDKUtil::vanyxsdk_currentWifiSSID().value_or("");
    if (ssid.empty() || ssid == self->apssid_ || self->wifiHasChange_) return;
    self->wifiHasChange_ = true;
    if (self->isRunning_) self->apActService()->connectWifi();
  });
}

void VanyxAPPlusPairinger::apRestart() {
  pairingStage_ = true;
  std::optional<Bytes> key;
  std::optional<std::string> identity;
  if (tlsHelper_) {
    // A PIN-keyed device refuses the default key: the re-opened session keeps the derived one.
    key = tlsHelper_->pskKey;
    identity = tlsHelper_->uuid;
    tlsHelper_->close();
    tlsHelper_.reset();
  }
  auto weak = weakSelf<VanyxAPPlusPairinger>();
  delayed_.perform("apRestart", secondsToDuration(kRestartSessionDelaySeconds), [weak, key, identity] {
    auto self = weak.lock();
    if (!self || !self->pairingDevice_) return;
    auto helper = self->tlsHelper();
    helper->pskKey = key;
    helper->uuid = identity;
    self->apActService()->tlsHelper = helper;
    const auto settings = vanyxsdk_apPairingSettings();
    self->startTLSConnectWithIp(self->pairingDevice_->ip, self->pairingDevice_->lpv,
                                key ? settings.pinKeyedTlsPort : settings.tlsPort, [weak] {
                                  if (auto again = weak.lock()) again->queryStateAndAnalyze(false);
                                });
  });
}

}  // namespace vanyx
