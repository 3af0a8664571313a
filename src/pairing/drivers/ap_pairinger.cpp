#include "pairing/drivers/ap_pairinger.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/json.h"
#include "foundation/localization.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/redact.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/time_util.h"
#include "lan/socket_channel.h"
#include "lan/socket_read_model.h"
#include "mqtt/channel/mqtt_channel.h"
#include "pairing/ap/ap_pairing_device.h"
#include "pairing/ap/ap_pairing_settings.h"
#include "pairing/ap/ap_report_parsing.h"
#include "pairing/drivers/ap_lan_input.h"
#include "pairing/local_network_auther.h"
#include "pairing/pairing_utils.h"
#include "platform/net/network_info_util.h"
#include "platform/net/network_status_listener.h"

namespace vanyx {

namespace {

constexpr auto kAPPairingPassDelay = std::chrono::seconds(2);
constexpr int32_t kAPPairingTimeoutCode = 1512;
constexpr uint64_t kAPPairingReportedFailureStep = 3;
// The analytics event of a device heard on its hotspot, once per uuid and run.
constexpr std::string_view kAPPairingDiscoveryEvent = "huink_fhe94jaio458o4hv017pakuxh2sqlq1a";

#define VANYX_APP_LOG(...) VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxAPPairinger>: " __VA_ARGS__)

std::string apPairingCurrentSSID() { return VanyxSDKUtil::vanyxsdk_currentWifiSSID().value_or(""); }

}  // namespace

VanyxAPPairinger::VanyxAPPairinger() = default;

VanyxAPPairinger::~VanyxAPPairinger() {
  VANYX_LOGD(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxAPPairinger>: dealloc");
  VanyxCorePairinger::stopPairing();
  reachabilityObserver_.reset();
  if (apActService_) {
    apActService_->stopAPConfigure();
    if (apActService_->slFlower()) apActService_->slFlower()->stopFlow();
  }
}

std::shared_ptr<VanyxAPActivatorService> VanyxAPPairinger::apActService() {
  if (!apActService_) apActService_ = makeService();
  return apActService_;
}

std::shared_ptr<VanyxAPActivatorService> VanyxAPPairinger::makeService() {
  auto service = VanyxAPActivatorService::create();
  auto extensions = std::make_shared<VanyxAPActivatorExtensions>(requestBlock(), updateBlock(), assemblyBlock(),
                                                                 successBlock(), failureBlock());
  extensions->addExtensionDidPassWiFiToSLDeviceBlock(didPassWiFiBlock());
  service->extensions = extensions;
  attachServiceBlocks(*service);
  return service;
}

VanyxAPActivatorExtensions::RequestBlock VanyxAPPairinger::requestBlock() {
  auto weak = weakSelf<VanyxAPPairinger>();
  return [weak](const Value&) -> Value {
    auto self = weak.lock();
    auto front = self ? self->delegateFor(VanyxPairingHandlerOp::requestDeviceModel) : nullptr;
    return front ? front->requestDeviceModel() : Value();
  };
}

VanyxAPActivatorExtensions::UpdateBlock VanyxAPPairinger::updateBlock() {
  auto weak = weakSelf<VanyxAPPairinger>();
  return [weak](const Value& body, const Bytes& data, const std::string& lpv, int32_t type) {
    auto self = weak.lock();
    if (!self) return;
    if (auto front = self->delegateFor(VanyxPairingHandlerOp::updateDeviceModelWithBody)) {
      front->updateDeviceModelWithBody(body, data, lpv, type);
    }
  };
}

VanyxAPActivatorExtensions::AssemblyBlock VanyxAPPairinger::assemblyBlock() {
  auto weak = weakSelf<VanyxAPPairinger>();
  return [weak](const Value&) -> Value {
    auto self = weak.lock();
    auto front = self ? self->delegateFor(VanyxPairingHandlerOp::requestDeviceSchema) : nullptr;
    return front ? front->requestDeviceSchema() : Value();
  };
}

VanyxAPActivatorExtensions::SuccessBlock VanyxAPPairinger::successBlock() {
  auto weak = weakSelf<VanyxAPPairinger>();
  return [weak] {
    auto self = weak.lock();
    if (!self) return;
    if (auto front = self->delegateFor(VanyxPairingHandlerOp::activatorDeviceSuccessed)) front->activatorDeviceSuccessed();
    self->stopPairing();
  };
}

VanyxAPActivatorExtensions::FailureBlock VanyxAPPairinger::failureBlock() {
  auto weak = weakSelf<VanyxAPPairinger>();
  return [weak](const VanyxError& error) {
    auto self = weak.lock();
    if (!self) return;
    if (auto front = self->delegateFor(VanyxPairingHandlerOp::activatorDeviceFailureWithError)) {
      front->activatorDeviceFailureWithError(error);
    }
    self->stopPairing();
  };
}

VanyxAPActivatorExtensions::DidPassWiFiBlock VanyxAPPairinger::didPassWiFiBlock() {
  auto weak = weakSelf<VanyxAPPairinger>();
  return [weak](const std::string& uuid) {
    auto self = weak.lock();
    if (!self) return;
    if (auto front = self->delegateFor(VanyxPairingHandlerOp::pairingDidPassWiFiToSecurityLevelDevice)) {
      front->pairingDidPassWiFiToSecurityLevelDevice(uuid);
    }
  };
}

void VanyxAPPairinger::attachServiceBlocks(VanyxAPActivatorService& service) {
  auto weak = weakSelf<VanyxAPPairinger>();
  service.didStartTokenPullingBlock = [weak] {
    if (auto self = weak.lock()) self->searchDevice();
  };
  service.didFailedToConnnectWiFiToDeviceBlock = [weak](const std::string& uuid, const Value&, const Value& status) {
    auto self = weak.lock();
    if (!self) return;
    auto front = self->delegateFor(VanyxPairingHandlerOp::didFailedToConnectWiFiToDevice);
    if (!front) return;
    VanyxError error(std::string(VanyxSmartPairingConnectWiFiFailedErrorDomain),
                     static_cast<int32_t>(vanyxsdk_apIntegerValue(status)), "Failed to connect wifi to device");
    error.userInfo = Value{{"uuid", uuid}};
    const auto device = self->apActService()->pairingDevice();
    front->didFailedToConnectWiFiToDevice(self->apssid_, device ? device->uuid : std::string(), error);
  };
}

void VanyxAPPairinger::prepareStart() {
  reported_ = false;
  auto service = apActService();
  service->isApDirect = config_.isApDirect;
  service->isApEncrypted = config_.isApEncrypted;
  service->slApDisable = config_.slApDisable;
  startDate_ = Clock::wallSecondsSince1970();
  VanyxSmartSocketChannel::sharedInstance().addDelegate(weakSelf<VanyxAPPairinger>().lock());
}

void VanyxAPPairinger::observeReachability() {
  auto weak = weakSelf<VanyxAPPairinger>();
  reachabilityObserver_.reset();
  reachabilityObserver_ = NotificationCenter::defaultCenter().addObserver(
      std::string(kVanyxNetworkReachabilityChangedNotification), mainQueue(), [weak](const Notification& n) {
        if (auto self = weak.lock()) self->reachabilityChanged(n);
      });
}

void VanyxAPPairinger::readSSID(std::function<void(VanyxAPPairinger&, const std::string&)> next) {
  auto weak = weakSelf<VanyxAPPairinger>();
  VanyxPairingUtils::getSSID(
      [weak, next](const std::string& ssid) {
        if (auto self = weak.lock()) next(*self, ssid);
      },
      [weak, next](const VanyxError&) {
        if (auto self = weak.lock()) next(*self, "");
      });
}

void VanyxAPPairinger::pairingWithConfiguration(const VanyxSmartPairConfiguration& config,
                                                std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack) {
  VanyxCorePairinger::pairingWithConfiguration(config, std::move(logTrack));
  prepareStart();
  if (config_.isApDirect) return;
  observeReachability();
  readSSID([](VanyxAPPairinger& self, const std::string& ssid) { self.continueStart(ssid); });
}

void VanyxAPPairinger::recordStart(const std::string& ssid) {
  auto service = apActService();
  dataExt_ = Value{{"apIpType", service->ipSec3()}};
  auto track = logTrackDelegate();
  if (!track) return;
  const bool overWifi = VanyxNetworkStatusListener::sharedInstance().reachabilityStatus() == VanyxNetworkReachableViaWiFi;
  const Value attributes = logTrackAttributes({{"token", registerString_},
                                               {"apIpType", service->ipSec3()},
                                               {"WiFi", overWifi},
                                               {"apNameGet", ssid.empty() ? 0 : 1}});
  track->logTrackStartWithAttribute(attributes, Value{{"device_ap", ssid}, {"router_ssid", config_.ssid}});
}

void VanyxAPPairinger::recordTokenBegin() {
  auto track = logTrackDelegate();
  if (!track) return;
  track->logTrackFullLinkWithAttribute(logTrackAttributes(), Value{{"step", "token"}}, "begin");
  std::weak_ptr<VanyxSmartLogTrackHandleDelegate> weakTrack = track;
  Value attributes = logTrackAttributes();
  VanyxSmartLocalNetworkAuther::checkLocalNetWorkPermissionWithHandler([weakTrack, attributes](int status) mutable {
    attributes["localnw"] = status == VanyxSmartLocalNetworkAuther::kStatusDenied ? "Unable" : "Enable";
    if (auto target = weakTrack.lock()) target->logTrackFullLinkWithAttribute(attributes, Value{{"step", "localnw"}}, "track");
  });
}

void VanyxAPPairinger::continueStart(const std::string& ssid) {
  if (!isRunning_) return;
  apssid_ = ssid;
  if (!config_.token.empty()) {
    apActService()->startAPConfigureDeviceWithSsid(config_.ssid, config_.password, config_.token, config_.pskRegInfo);
    recordStart(ssid);
  }
  recordTokenBegin();
  configureDevice();
}

void VanyxAPPairinger::configureLater() {
  auto weak = weakSelf<VanyxAPPairinger>();
  delayed_.perform("configureDevice", kAPPairingPassDelay, [weak] {
    if (auto self = weak.lock()) self->configureDevice();
  });
}

void VanyxAPPairinger::configureDevice() {
  if (!isRunning_) return;
  if (auto front = delegateFor(VanyxPairingHandlerOp::isTimeout); front && front->isTimeout()) {
    if (auto reporter = delegateFor(VanyxPairingHandlerOp::pairingWithResult)) {
      reporter->pairingWithResult(
          Value(), vanyxsdk_errorWithErrorCode(kAPPairingTimeoutCode, vanyxsdk_localizedStringOrEmptyForKey("timeout")),
          VanyxPairingStepTimeout);
    }
    stopPairing();
    return;
  }
  const std::string current = apPairingCurrentSSID();
  if (!current.empty() && current != apssid_) {
    step_ = "wifi_change";
    VANYX_APP_LOG("wifi change");
    auto service = apActService();
    if (!service->pairingDevice() || service->pairingDevice()->CombosFlag.is_null()) service->stopAPConfigure();
    searchDevice();
    return;
  }
  const auto devId = combiner_.getInactiveDevice();
  VANYX_APP_LOG("configureDevice {}", devId.value_or("(null)"));
  auto& channel = VanyxSmartSocketChannel::sharedInstance();
  if (devId && channel.hasTcpClientWithDevId(*devId)) {
    step_ = "tcp_connect";
    auto weak = weakSelf<VanyxAPPairinger>();
    const std::string id = *devId;
    configureDevice(
        id, config_.ssid, config_.password,
        [weak, id](const Value&) {
          auto self = weak.lock();
          if (!self) return;
          self->apActService()->stopAPConfigure();
          self->step_ = "config";
          VanyxSmartSocketChannel::sharedInstance().removeInactiveDevice(id);
          VANYX_APP_LOG("configureDevice success. gwId:{}", id);
          self->activateDevice(id);
        },
        [weak, id](const VanyxError&) {
          auto self = weak.lock();
          if (!self) return;
          VANYX_LOGE(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxAPPairinger>: configureDevice failed gwId:{}", id);
          self->configureLater();
        });
    return;
  }
  if (devId) {
    combiner_.connectToInactiveDevice(*devId);
    configureLater();
    return;
  }
  if (!current.empty()) {
    configureLater();
  } else {
    searchDevice();
  }
}

void VanyxAPPairinger::configureDevice(const std::string& devId, const std::string& ssid, const std::string& passwd,
                                       VanyxSuccessDict success, VanyxFailureError failure) {
  if (!isRunning_) return;
  combiner_.tcpRequest(
      devId, kVanyxLanPairingConfigWifi, Value{{"ssid", ssid}, {"passwd", passwd}}, config_.localKey,
      [success](const Value& answer) {
        if (success) success(answer);
      },
      [failure](const VanyxError& error) {
        if (failure) failure(error);
      });
}

void VanyxAPPairinger::activateDevice(const std::string& devId) {
  if (!isRunning_) return;
  const std::string current = apPairingCurrentSSID();
  auto weak = weakSelf<VanyxAPPairinger>();
  if (!current.empty() && current == apssid_) {
    activateDevice(
        devId,
        [weak, devId](const Value&) {
          auto self = weak.lock();
          if (!self) return;
          VANYX_APP_LOG("activateDevice success. gwId:{}", devId);
          self->delayed_.perform("deviceStatusCheck", kAPPairingPassDelay, [weak, devId] {
            if (auto again = weak.lock()) again->deviceStatusCheck(devId);
          });
        },
        [weak, devId](const VanyxError&) {
          auto self = weak.lock();
          if (!self) return;
          self->delayed_.perform("activateDevice", kAPPairingPassDelay, [weak, devId] {
            if (auto again = weak.lock()) again->activateDevice(devId);
          });
        });
    return;
  }
  VANYX_APP_LOG("activateDevice success");
  step_ = "wifi_change";
  if (auto track = logTrackDelegate()) {
    track->logTrackFullLinkWithAttribute(logTrackAttributes(), Value{{"step", step_}}, "track");
  }
  deviceStatusCheck(devId);
}

void VanyxAPPairinger::activateDevice(const std::string& devId, VanyxSuccessDict success, VanyxFailureError failure) {
  if (!isRunning_) return;
  combiner_.tcpRequest(
      devId, kVanyxLanPairingActivate, activationBody(), config_.localKey,
      [success](const Value& answer) {
        if (success) success(answer);
      },
      [failure](const VanyxError& error) {
        if (failure) failure(error);
      });
}

Value VanyxAPPairinger::activationBody() const {
  // A value the configuration lacks goes as null.
  auto text = [](const std::string& value) { return value.empty() ? Value() : Value(value); };
  Value httpUrl;
  if (config_.domainDic.is_object() && config_.domainDic.contains("gwApiUrl")) httpUrl = config_.domainDic["gwApiUrl"];
  return Value{{"uid", text(config_.uid)},       {"token", text(config_.ecode)},    {"httpUrl", httpUrl},
               {"mqUrl", text(config_.gwHost)}, {"mqUrlBak", text(config_.gwHost)}, {"timeZone", vanyxsdk_timeZone()}};
}

void VanyxAPPairinger::deviceStatusCheck(const std::string& devId) {
  if (!isRunning_) return;
  auto front = delegateFor(VanyxPairingHandlerOp::checkDeviceStatusByDevId);
  if (!front) return;
  front->checkDeviceStatusByDevId(devId, token_, [] {
    auto& mqtt = VanyxSmartMQTTChannel::sharedInstance();
    const int state = mqtt.connectState();
    VANYX_APP_LOG("MQTT Statu {}", state);
    if (state != 2) mqtt.reconnect();
  });
}

void VanyxAPPairinger::searchDevice() {
  if (!isRunning_) return;
  deviceActive(token_);
}

void VanyxAPPairinger::socketDidReceiveUdpData(VanyxSmartSocketChannel& channel, const VanyxSmartSocketReadModel& model) {
  if (model.type == kVanyxAPTypeAnnouncement) {
    handleAnnouncement(channel, model);
  } else if (model.type == 19) {
    if (vanyxsdk_apInactiveBroadcast(model.body, false)) {
      if (auto flow = apActService()->slFlower()) flow->socketDidReceiveUdpData(channel, model);
    }
  } else if (model.type == kVanyxAPTypeErrorReport) {
    handleErrorReport(model);
  }
}

void VanyxAPPairinger::handleAnnouncement(VanyxSmartSocketChannel& channel, const VanyxSmartSocketReadModel& model) {
  auto service = apActService();
  const auto reading = vanyxsdk_apAnnouncementReading(model.body, service->slApDisable, service->isApDirect);
  if (logTrack_) logTrack_->type = reading.trackType;
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxAPPairinger> ap config wifi type {}", reading.trackType);
  if (!reading.uuid.empty() &&
      std::find(discoveryDevices_.begin(), discoveryDevices_.end(), reading.uuid) == discoveryDevices_.end()) {
    discoveryDevices_.push_back(reading.uuid);
    // The token only: the register string carries the token's secret.
    VanyxSDKLogUtils::vanyxsdk_eventWithType(
        kAPPairingDiscoveryEvent,
        Value{{"token", token_},
              {"type", reading.trackType},
              {"ip", reading.ipThirdPart},
              {"uuid", reading.uuid},
              {"pid", reading.productKey},
              {"lpv", reading.lpv},
              {"currentTime", fmt::format("{:.0f}", Clock::wallSecondsSince1970() * 1000)},
              {"time", startDate_ - Clock::wallSecondsSince1970()}});
  }
  service->socketDidReceiveUdpData(channel, model);
  if (auto device = service->pairingDevice()) device->ssid = apssid_;
}

void VanyxAPPairinger::handleErrorReport(const VanyxSmartSocketReadModel& model) {
  const Value& body = model.body;
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxAPPairinger>: ap error udp  {}, {}",
             vanyxsdk_JSONString(vanyxsdk_redacted(body)).value_or(""), model.type);
  const auto reading = vanyxsdk_apErrorReportReading(body);
  apActService()->sendAPConfigureUdpRequestWithType(kVanyxAPTypeErrorReport, Value{{"type", reading.reportType}});
  if (auto track = logTrackDelegate()) track->logTrackDeviceWithAttribute(Value{{"device_config_log", body}});
  if (reported_ || !reading.failureMessage) return;
  reported_ = true;
  auto reporter = delegateFor(VanyxPairingHandlerOp::pairingWithResult);
  if (!reporter) return;
  reporter->pairingWithResult(Value(), vanyxsdk_pcErrorWithCode(reading.errc, *reading.failureMessage),
                              kAPPairingReportedFailureStep);
}

void VanyxAPPairinger::socketDidUdpClose(VanyxSmartSocketChannel& channel, const std::optional<VanyxError>& /*error*/) {
  if (!isRunning_) return;
  channel.initUdpServerWithPort(vanyxsdk_apPairingSettings().configPort);
}

void VanyxAPPairinger::socketDidTcpConnected(VanyxSmartSocketChannel& channel, const std::string& devId) {
  if (auto flow = apActService()->slFlower()) flow->socketDidTcpConnected(channel, devId);
}

void VanyxAPPairinger::reachabilityChanged(const Notification& /*notification*/) {
  auto service = apActService();
  if (!service->isApDirect) {
    const uint64_t type = service->type();
    const bool securityLevel = (type & kVanyxAPConfigTypeTLS) && (type & kVanyxAPConfigTypeSecurityLevel);
    const auto device = service->pairingDevice();
    const bool resumable = (type & kVanyxAPConfigTypeTLS) && device && device->combosFlagBits() >= 1;
    if (securityLevel || resumable) {
      VANYX_APP_LOG("[psk 3.0] ssid change return 1");
      return;
    }
  }
  std::weak_ptr<VanyxAPActivatorService> weakService = service;
  auto weak = weakSelf<VanyxAPPairinger>();
  VanyxPairingUtils::getSSID(
      [weak, weakService](const std::string& ssid) {
        auto self = weak.lock();
        auto target = weakService.lock();
        if (self && target && ssid != self->apssid_) target->stopAPConfigure();
      },
      nullptr);
}

void VanyxAPPairinger::continueConfigSecurityLevelDevice() {
  VANYX_APP_LOG("will continue psk3.0 flow");
  auto flow = apActService()->slFlower();
  if (!flow) {
    VANYX_APP_LOG("continue psk3.0 flow fail.(no sl flow obj)");
    return;
  }
  std::weak_ptr<VanyxAPSecurityLevelFlowDataTransfer> transfer = weakSelf<VanyxAPPairinger>();
  flow->continuePSKConfigureWithTransfer(transfer, apActService()->token());
}

void VanyxAPPairinger::fetchPSKInfoWithSL(VanyxAPSecurityLevelFlow& /*flow*/, const Value& SL, VanyxSuccessDict success,
                                          VanyxFailureError failure) {
  if (auto front = delegateFor(VanyxPairingHandlerOp::fetchPSKInfoWithSL)) {
    front->fetchPSKInfoWithSL(SL, std::move(success), std::move(failure));
  }
}

void VanyxAPPairinger::fetchInitKeyWithUUID(VanyxAPSecurityLevelFlow& /*flow*/, const std::string& uuid,
                                            VanyxSuccessString success, VanyxFailureError failure) {
  if (auto front = delegateFor(VanyxPairingHandlerOp::fetchInitKeyWithUUID)) {
    front->fetchInitKeyWithUUID(uuid, std::move(success), std::move(failure));
  }
}

int32_t VanyxAPPairinger::resumeConfigWiFi(const VanyxSmartPairingResumeConfigWiFiParam& param,
                                           std::optional<VanyxError>* error) {
  return apActService()->resumeConfigWiFi(&param, error);
}

void VanyxAPPairinger::scanConnectableWiFiList(const VanyxSmartPairingScanWiFiListParam& param,
                                               std::function<void(const std::vector<VanyxSmartPairingWiFiInfo>&)> success,
                                               VanyxFailureError failure) {
  VanyxSmartPairingScanWiFiListParam adjusted = param;
  apActService()->scanConnectableWiFiList(&adjusted, std::move(success), std::move(failure));
}

bool VanyxAPPairinger::respondsTo(VanyxPairingDriverOp op) const {
  return VanyxCorePairinger::respondsTo(op) || op == VanyxPairingDriverOp::resumeConfigWiFi ||
         op == VanyxPairingDriverOp::scanConnectableWiFiList;
}

void VanyxAPPairinger::stopPairing() {
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxAPPairinger> stopPairing");
  VanyxCorePairinger::stopPairing();
  reachabilityObserver_.reset();
  auto service = apActService();
  service->stopAPConfigure();
  if (service->slFlower()) service->slFlower()->stopFlow();
  VanyxSmartSocketChannel::sharedInstance().removeDelegate(weakSelf<VanyxAPPairinger>().lock());
}

#undef VANYX_APP_LOG

}  // namespace vanyx
