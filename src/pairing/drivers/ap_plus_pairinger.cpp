#include "pairing/drivers/ap_plus_pairinger.h"

#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/redact.h"
#include "foundation/sdk_log_utils.h"
#include "lan/socket_channel.h"
#include "lan/socket_write_model.h"
#include "pairing/ap/ap_activator_service.h"
#include "pairing/ap/ap_pairing_device.h"
#include "pairing/ap/ap_pairing_query_task.h"
#include "pairing/ap/ap_pairing_settings.h"
#include "pairing/ap/ap_plus_reports.h"
#include "pairing/ap/ap_report_parsing.h"
#include "pairing/ap/ap_security_level_flow.h"
#include "pairing/drivers/ap_lan_input.h"
#include "pairing/pairing_manager.h"
#include "platform/net/network_info_util.h"

namespace vanyx {

namespace {

constexpr std::string_view kAPPlusTrackType = "wifi_config_ap_8";
// The analytics event of a session opened after a discovery broadcast.
constexpr std::string_view kAPPlusSessionEvent = "vanyx_eod044e9ozc2gpu9cas30c4t2qigmw04";
constexpr std::string_view kAPPlusQrLpv = "3.5";
constexpr int32_t kAPPlusTLSTypeReport = 0x1E;
constexpr int32_t kAPPlusTLSTypeReset = 0x1D;
constexpr int64_t kAPPlusQueryTimedOutCode = 9;
constexpr int64_t kAPPlusStateQueryFailedCode = 207201;
constexpr int64_t kAPPlusWiFiListInvalidParamCode = 207222;
constexpr int64_t kAPPlusWiFiListUnsupportedCode = 207207;
constexpr int64_t kAPPlusWiFiListTimedOutCode = 207227;
constexpr int64_t kAPPlusWiFiListBlankCode = 207226;
constexpr std::string_view kAPPlusWiFiListErrorDomain = "com.vanyx.www";
constexpr int64_t kAPPlusMinimumScanCount = 5;
constexpr double kAPPlusMinimumScanSeconds = 5.0;
constexpr uint32_t kAPPlusDriverPskIterations = 1024;

#define VANYX_APPLUSD_LOG(...) \
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxAPPlusPairinger>: " __VA_ARGS__)

std::string apPlusDriverLogBody(const Value& body) {
  return vanyxsdk_JSONString(vanyxsdk_redacted(body)).value_or(body.is_null() ? "null" : "");
}

// "a.b.c.d" gives "a.b.c.1", the hotspot's gateway; anything else gives nothing.
std::optional<std::string> apPlusGatewayAddress(const std::string& phoneIp) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t dot = phoneIp.find('.', from);
    parts.push_back(phoneIp.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  if (parts.size() != 4 || parts[0].empty() || parts[1].empty() || parts[2].empty()) return std::nullopt;
  return parts[0] + "." + parts[1] + "." + parts[2] + ".1";
}

double apPlusMillisecondsNow() { return Clock::wallSecondsSince1970() * 1000.0; }

}  // namespace

VanyxAPPlusPairinger::VanyxAPPlusPairinger() = default;

VanyxAPPlusPairinger::~VanyxAPPlusPairinger() {
  VANYX_LOGD(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxAPPlusPairinger>: dealloc");
  VanyxCorePairinger::stopPairing();
  if (apActService_) {
    apActService_->stopAPConfigure();
    if (apActService_->slFlower()) apActService_->slFlower()->stopFlow();
  }
  if (tlsHelper_) tlsHelper_->close();
}

std::shared_ptr<VanyxPairingMbedTLSHelper> VanyxAPPlusPairinger::tlsHelper() {
  if (!tlsHelper_) {
    tlsHelper_ = VanyxPairingMbedTLSHelper::create();
    tlsHelper_->setDelegate(weakSelf<VanyxAPPlusPairinger>());
  }
  return tlsHelper_;
}

std::shared_ptr<VanyxAPPlusActivatorService> VanyxAPPlusPairinger::apActService() {
  if (!apActService_) apActService_ = makeService();
  return apActService_;
}

std::shared_ptr<VanyxAPPlusActivatorService> VanyxAPPlusPairinger::makeService() {
  auto service = VanyxAPPlusActivatorService::create();
  auto weak = weakSelf<VanyxAPPlusPairinger>();
  // The service's own TLS reception never runs while the driver holds the session, so these reach the
  // front only in the hotspot-direct exchange; they are installed for completeness.
  service->extensions = std::make_shared<VanyxAPActivatorExtensions>(
      [weak](const Value&) -> Value {
        auto self = weak.lock();
        auto front = self ? self->delegateFor(VanyxPairingHandlerOp::requestDeviceModel) : nullptr;
        return front ? front->requestDeviceModel() : Value();
      },
      [weak](const Value& body, const Bytes& data, const std::string& lpv, int32_t type) {
        auto self = weak.lock();
        auto front = self ? self->delegateFor(VanyxPairingHandlerOp::updateDeviceModelWithBody) : nullptr;
        if (front) front->updateDeviceModelWithBody(body, data, lpv, type);
      },
      [weak](const Value&) -> Value {
        auto self = weak.lock();
        auto front = self ? self->delegateFor(VanyxPairingHandlerOp::requestDeviceSchema) : nullptr;
        return front ? front->requestDeviceSchema() : Value();
      },
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto front = self->delegateFor(VanyxPairingHandlerOp::activatorDeviceSuccessed)) {
          front->activatorDeviceSuccessed();
        }
        self->stopPairing();
      },
      [weak](const VanyxError& error) {
        auto self = weak.lock();
        if (!self) return;
        if (auto front = self->delegateFor(VanyxPairingHandlerOp::activatorDeviceFailureWithError)) {
          front->activatorDeviceFailureWithError(error);
        }
        self->stopPairing();
      });
  service->didStartTokenPullingBlock = [weak] {
    if (auto self = weak.lock()) self->searchDevice();
  };
  service->didFailedToConnectWiFiToDeviceBlock = [weak](const std::string& uuid, const Value& stage,
                                                        const Value& status) {
    auto self = weak.lock();
    if (!self) return;
    auto front = self->delegateFor(VanyxPairingHandlerOp::didFailedToConnectWiFiToDevice);
    if (!front) return;
    const auto error = vanyxsdk_apPlusStateError(vanyxsdk_apIntegerValue(stage), vanyxsdk_apIntegerValue(status));
    front->didFailedToConnectWiFiToDevice(self->apssid_, uuid,
                                          error.value_or(VanyxError(std::string(kVanyxAPPlusStateErrorDomain), 0, "")));
    self->stopPairing();
  };
  service->pairFailed = [weak](const VanyxError& error) {
    auto self = weak.lock();
    if (!self) return;
    Value ext = self->dataExtBase();
    ext["apIpType"] = self->apActService()->ipSec3();
    ext["errorCode"] = std::to_string(error.code);
    ext["errorMsg"] = error.message;
    self->dataExt_ = ext;
    self->reportResult(error, 0);
  };
  service->deviceAPRestart = [weak] {
    if (auto self = weak.lock()) self->apRestart();
  };
  return service;
}

// ---- start ------------------------------------------------------------------------------------------

void VanyxAPPlusPairinger::pairingWithConfiguration(const VanyxSmartPairConfiguration& config,
                                                    std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack) {
  VanyxCorePairinger::pairingWithConfiguration(config, std::move(logTrack));
  if (tlsHelper()->mbedtls().hasTcpConnection()) {
    reportDeviceReady();
    return;
  }
  if (!config_.uuid.empty() && !config_.pin.empty()) {
    startEnhanceQrConfig();
    return;
  }
  auto& channel = VanyxSmartSocketChannel::sharedInstance();
  channel.addDelegate(weakSelf<VanyxAPPlusPairinger>().lock());
  channel.initUdpServerWithPort(vanyxsdk_apPairingSettings().configPort);
}

bool VanyxAPPlusPairinger::reuseTCPConnection() const {
  return tlsHelper_ && tlsHelper_->mbedtls().hasTcpConnection();
}

void VanyxAPPlusPairinger::startEnhanceQrConfig() {
  if (!isRunning_) return;
  auto weak = weakSelf<VanyxAPPlusPairinger>();
  VanyxSmartNetworkInfoUtil::getIpAddressWithType(VanyxSmartInterfaceTypeWiFi, [weak](const VanyxSmartIPInfo& info) {
    const std::string ip = info.ip.value_or("");
    vanyxsdk_dispatch_async_on_main_thread([weak, ip] {
      if (auto self = weak.lock()) self->enhanceQrAddressFound(ip);
    });
  });
}

void VanyxAPPlusPairinger::enhanceQrAddressFound(const std::string& phoneIp) {
  if (!isRunning_) return;
  const auto deviceIp = apPlusGatewayAddress(phoneIp);
  if (!deviceIp) {
    auto weak = weakSelf<VanyxAPPlusPairinger>();
    delayed_.perform("startEnhanceQrConfig", secondsToDuration(kAddressRetrySeconds), [weak] {
      if (auto self = weak.lock()) self->startEnhanceQrConfig();
    });
    return;
  }
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[genPskKeyWithUUID] current Device ip =>{}", *deviceIp);
  genPskKeyWithUUID(config_.uuid, config_.pin);
  auto weak = weakSelf<VanyxAPPlusPairinger>();
  startTLSConnectWithIp(*deviceIp, std::string(kAPPlusQrLpv), vanyxsdk_apPairingSettings().pinKeyedTlsPort, [weak] {
    if (auto self = weak.lock()) self->queryDeviceInfo();
  });
}

void VanyxAPPlusPairinger::genPskKeyWithUUID(const std::string& uuid, const std::string& pin) {
  auto helper = tlsHelper();
  if (helper->pskKey || helper->uuid) return;
  const auto key = VanyxSmartMbedTLS::genPSKKeyWithPwd(pin, uuid, kAPPlusDriverPskIterations,
                                                      vanyxsdk_apPairingSettings().pinKeyLength);
  if (!key) return;
  helper->pskKey = *key;
  helper->uuid = uuid;
}

void VanyxAPPlusPairinger::startTLSConnectWithIp(const std::string& ip, const std::string& lpv,
                                                 const std::string& port, std::function<void()> success) {
  auto helper = tlsHelper();
  if (helper->isMbedtlsRunning()) return;
  sessionHost_ = ip;
  helper->addTLSHandshakeCallbackBlock(std::move(success));
  helper->useTLSWithHost(ip, port, lpv);
}

void VanyxAPPlusPairinger::queryDeviceInfo() {
  tlsHelper()->sendTLSDataWithType(kAPPlusTLSTypeReport, Value{{"reqType", "query_dev"}});
}

// ---- LAN datagrams -----------------------------------------------------------------------------------

void VanyxAPPlusPairinger::socketDidReceiveUdpData(VanyxSmartSocketChannel& channel,
                                                   const VanyxSmartSocketReadModel& model) {
  if (!pairingStage_) {
    if (model.type != kVanyxAPTypeAnnouncement || !model.body.is_object()) return;
    const Value& body = model.body;
    VANYX_APPLUSD_LOG("receiveBroadcast : {}", apPlusDriverLogBody(body));
    const auto announced = vanyxsdk_apPlusAnnouncementReading(body, model.fromHost);
    if (!announced) {
      VANYX_APPLUSD_LOG("announcement ip {} not its sender {}, ignored", vanyxsdk_apLanText(body, "ip"), model.fromHost);
      return;
    }
    const std::string& ip = announced->ip;
    const std::string& version = announced->version;
    if (!pairingDevice_) pairingDevice_ = VanyxAPPairingDevice::deviceWithUdpBody(body);
    lastUdpBody_ = model;
    auto weak = weakSelf<VanyxAPPlusPairinger>();
    startTLSConnectWithIp(ip, version, vanyxsdk_apPairingSettings().tlsPort, [weak] {
      auto self = weak.lock();
      if (!self) return;
      self->queryStateAndAnalyze(true);
      VanyxSDKLogUtils::vanyxsdk_eventWithType(kAPPlusSessionEvent,
                                               Value{{"pairId", self->miniPairId_},
                                                     {"type", kAPPlusTrackType},
                                                     {"uuid", self->announcedText("uuid")},
                                                     {"pid", self->announcedText("productKey")},
                                                     {"beginTime", apPlusMillisecondsNow()}});
    });
    return;
  }
  auto service = apActService();
  if (model.type == 19 && vanyxsdk_apInactiveBroadcast(model.body, true)) {
    service->receiveBroadCast(model);
    if (auto flow = service->slFlower()) flow->socketDidReceiveUdpData(channel, model);
  }
  service->socketDidReceiveUdpData(channel, model);
}

// ---- state query -------------------------------------------------------------------------------------

void VanyxAPPlusPairinger::queryStateAndAnalyze(bool analyse) {
  auto weak = weakSelf<VanyxAPPlusPairinger>();
  queryDeviceState([weak, analyse](const Value& data, const std::optional<VanyxError>& error) {
    if (auto self = weak.lock()) self->analyzeState(analyse, data, error);
  });
}

void VanyxAPPlusPairinger::queryDeviceState(
    std::function<void(const Value&, const std::optional<VanyxError>&)> handler) {
  if (!pairingDevice_) return;
  auto& table = pairingDevice_->queryTask();
  auto running = table.find(kVanyxAPPairingQueryDeviceState);
  if (running != table.end() && running->second && running->second->isTaskRuning()) {
    running->second->addCallbackHandler(std::move(handler));
    return;
  }
  auto task = VanyxAPPairingQueryTask::taskWithDevice(pairingDevice_, tlsHelper());
  if (!task) return;
  table[std::string(kVanyxAPPairingQueryDeviceState)] = task;
  task->setQueryTimeoutInterval(kStateQueryTimeoutSeconds);
  task->setGetQueryBodyBlock([] { return Value{{"reqType", "query_netcfg_stat"}, {"data", Value::object()}}; });
  task->runWithCallback(std::move(handler));
}

void VanyxAPPlusPairinger::analyzeState(bool analyse, const Value& data, const std::optional<VanyxError>& error) {
  if (error) {
    VANYX_LOGE(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxAPPlusPairinger>: queryDeviceState error:{}",
               error->message);
  }
  if (error && error->code != kAPPlusQueryTimedOutCode) {
    reportStateError(VanyxError(std::string(kVanyxAPPlusReportErrorDomain), kAPPlusStateQueryFailedCode, error->message));
    return;
  }
  // A time-out counts as an empty answer.
  const auto state = vanyxsdk_apPlusPairingState(error ? Value() : data);
  dataExt_ = dataExtBase();
  if (analyse && state.stage <= 2 && state.type == 1) {
    reportDeviceReady();
    return;
  }
  const auto failure = vanyxsdk_apPlusStateError(state.stage, state.status);
  if (state.stage > 1) {
    Value ext = dataExtBase();
    ext["apIpType"] = apActService()->ipSec3();
    dataExt_ = ext;
    if (failure) reportResult(*failure, 2);
  } else if (failure) {
    reportStateError(*failure);
  }
}

// ---- TLS reception -----------------------------------------------------------------------------------

void VanyxAPPlusPairinger::mbedTLSDidEnding(VanyxSmartMbedTLS& /*tls*/) { responseReader_.reset(); }

void VanyxAPPlusPairinger::mbedTLSDidReceiveData(VanyxSmartMbedTLS& /*tls*/, const Bytes& data) {
  if (data.empty()) return;
  for (auto& model : responseReader_.append(data)) dispatchFrame(model);
}

void VanyxAPPlusPairinger::dispatchFrame(const VanyxSmartSocketReadModel& model) {
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxAPPlusActivatorService>: receive tls data: {} bytes, type: 0x{:x} body: {}",
             model.data.size(), model.type, apPlusDriverLogBody(model.body));
  const auto report = vanyxsdk_apPlusReportOfFrame(model.type, model.code, model.body, model.data);
  switch (report.kind) {
    case VanyxAPPlusReportKind::wifiList: handleQueryWiFiListResponse(report.data); return;
    case VanyxAPPlusReportKind::pairingState: handlePairingStateResponse(report.data); return;
    case VanyxAPPlusReportKind::deviceInfo: handlerDeviceInfoResponse(report.data); return;
    case VanyxAPPlusReportKind::none: return;
  }
}

void VanyxAPPlusPairinger::handlePairingStateResponse(const Value& data) {
  if (!data.is_object() || !pairingDevice_) return;
  auto& table = pairingDevice_->queryTask();
  auto task = table.find(kVanyxAPPairingQueryDeviceState);
  if (task != table.end() && task->second) task->second->callbackWithResponse(data);
}

void VanyxAPPlusPairinger::handlerDeviceInfoResponse(const Value& data) {
  if (!data.is_object()) return;
  VanyxSmartSocketReadModel wrapped;
  wrapped.type = kVanyxAPTypeAnnouncement;
  wrapped.body = data;
  // The device spoke over the session to sessionHost_: that is where its report comes from.
  wrapped.fromHost = sessionHost_;
  lastUdpBody_ = wrapped;
  if (!pairingDevice_) pairingDevice_ = VanyxAPPairingDevice::deviceWithUdpBody(data);
  queryStateAndAnalyze(true);
}

void VanyxAPPlusPairinger::handleQueryWiFiListResponse(const Value& data) {
  const auto networks = vanyxsdk_apWiFiListFromReport(data);
  if (!networks || !pairingDevice_) return;
  auto& table = pairingDevice_->queryTask();
  auto task = table.find(kVanyxAPPairingQueryWiFiList);
  if (task == table.end() || !task->second) return;
  Value list = Value::array();
  for (const auto& network : *networks) list.push_back(network.toJson());
  task->second->callbackWithResponse(list);
}

// ---- Wi-Fi list --------------------------------------------------------------------------------------

void VanyxAPPlusPairinger::scanConnectableWiFiList(
    const VanyxSmartPairingScanWiFiListParam& param,
    std::function<void(const std::vector<VanyxSmartPairingWiFiInfo>&)> success, VanyxFailureError failure) {
  auto refuse = [&failure](const VanyxError& error) {
    VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxAPPlusActivatorService>: scanConnectableWiFiList error:{}",
               error.message);
    if (failure) failure(error);
  };
  if (param.limit <= 0 && param.timeInterval <= 0) {
    return refuse(vanyxsdk_pcErrorWithCode(kAPPlusWiFiListInvalidParamCode, "Invalid param"));
  }
  if (!pairingDevice_ || !pairingDevice_->isQueryWiFiListSupported()) {
    return refuse(vanyxsdk_pcErrorWithCode(
        kAPPlusWiFiListUnsupportedCode,
        "There is no flag indicating that the device supports the function of querying the WiFi list"));
  }
  const double timeInterval = std::max(param.timeInterval, kAPPlusMinimumScanSeconds);
  const int64_t limit = std::max(param.limit, kAPPlusMinimumScanCount);
  auto handler = [success, failure](const Value& response, const std::optional<VanyxError>& error) {
    if (error) {
      VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule,
                 "[PC]<VanyxAPPlusActivatorService>: scanConnectableWiFiList error:{}", error->message);
      VanyxError reported = *error;
      if (error->code == kAPPlusQueryTimedOutCode) {
        reported = VanyxError(std::string(kAPPlusWiFiListErrorDomain), kAPPlusWiFiListTimedOutCode, error->message,
                              error->userInfo);
      }
      if (failure) failure(reported);
      return;
    }
    std::vector<VanyxSmartPairingWiFiInfo> networks;
    if (response.is_array()) {
      for (const auto& element : response) networks.push_back(VanyxSmartPairingWiFiInfo::fromJson(element));
    }
    if (!networks.empty()) {
      if (success) success(networks);
    } else if (failure) {
      failure(VanyxError(std::string(kAPPlusWiFiListErrorDomain), kAPPlusWiFiListBlankCode, "Wi-Fi list is blank"));
    }
  };
  auto& table = pairingDevice_->queryTask();
  auto running = table.find(kVanyxAPPairingQueryWiFiList);
  if (running != table.end() && running->second && running->second->isTaskRuning()) {
    running->second->addCallbackHandler(handler);
    return;
  }
  auto task = VanyxAPPairingQueryTask::taskWithDevice(pairingDevice_, tlsHelper());
  if (!task) return;
  table[std::string(kVanyxAPPairingQueryWiFiList)] = task;
  task->setQueryTimeoutInterval(timeInterval);
  task->setGetQueryBodyBlock([limit] { return Value{{"reqType", "get_wifi_list"}, {"data", {{"cnt", limit}}}}; });
  task->runWithCallback(handler);
}

// ---- operations --------------------------------------------------------------------------------------

void VanyxAPPlusPairinger::resetDevice() {
  auto& channel = VanyxSmartSocketChannel::sharedInstance();
  if (pairingDevice_ && channel.hasTcpClientWithDevId(pairingDevice_->uuid)) {
    VanyxSmartSocketWriteModel request;
    request.gwId = pairingDevice_->uuid;
    request.type = kVanyxAPPlusLanType;
    request.body = Value{{"reqType", "dev_reset"}, {"data", {{"ret", 0}}}};
    request.encrypt = true;
    request.lpv = pairingDevice_->lpv;
    channel.sendTcpWithRequest(std::move(request), [](const Value&) {}, [](const VanyxError&) {});
    return;
  }
  tlsHelper()->sendTLSDataWithType(kAPPlusTLSTypeReset, Value::object());
}

void VanyxAPPlusPairinger::configureDevice() {
  if (isRunning_) searchDevice();
}

void VanyxAPPlusPairinger::searchDevice() {
  if (isRunning_) deviceActive(token_);
}

void VanyxAPPlusPairinger::deviceStatusCheck(const std::string& devId) {
  if (!isRunning_) return;
  apActService()->stopAPConfigure();
  if (auto front = delegateFor(VanyxPairingHandlerOp::checkDeviceStatusByDevId)) {
    front->checkDeviceStatusByDevId(devId, token_, nullptr);
  }
}

bool VanyxAPPlusPairinger::respondsTo(VanyxPairingDriverOp op) const {
  switch (op) {
    case VanyxPairingDriverOp::resumeConfigWiFi:
    case VanyxPairingDriverOp::resumeWithConfiguration:
    case VanyxPairingDriverOp::scanConnectableWiFiList:
    case VanyxPairingDriverOp::resetDevice:
    case VanyxPairingDriverOp::reuseTCPConnection:
      return true;
    default:
      return VanyxCorePairinger::respondsTo(op);
  }
}

void VanyxAPPlusPairinger::stopPairing() {
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxAPPlusPairinger> stopPairing");
  VanyxCorePairinger::stopPairing();
  pairingStage_ = false;
  auto service = apActService();
  service->stopAPConfigure();
  if (service->slFlower()) service->slFlower()->stopFlow();
  VanyxPairingManager::disconnectWifiWithSSID(apssid_);
  if (tlsHelper_) {
    tlsHelper_->close();
    tlsHelper_.reset();
  }
  VanyxSmartSocketChannel::sharedInstance().removeDelegate(weakSelf<VanyxAPPlusPairinger>().lock());
}

// ---- reports to the front ----------------------------------------------------------------------------

void VanyxAPPlusPairinger::reportDeviceReady() {
  if (auto front = delegateFor(VanyxPairingHandlerOp::pairingDeviceReady)) front->pairingDeviceReady();
}

void VanyxAPPlusPairinger::reportStateError(const VanyxError& error) {
  if (auto front = delegateFor(VanyxPairingHandlerOp::pairingDeviceStateError)) front->pairingDeviceStateError(error);
}

void VanyxAPPlusPairinger::reportResult(const VanyxError& error, uint64_t step) {
  if (auto front = delegateFor(VanyxPairingHandlerOp::pairingWithResult)) front->pairingWithResult(Value(), error, step);
}

std::string VanyxAPPlusPairinger::announcedText(const char* key) const {
  return lastUdpBody_ ? vanyxsdk_apLanText(lastUdpBody_->body, key) : std::string();
}

Value VanyxAPPlusPairinger::dataExtBase() const {
  // The token only: the register string carries the token's secret, and dataExt goes to analytics.
  return Value{{"type", kAPPlusTrackType},
               {"token", token_},
               {"uuid", announcedText("uuid")},
               {"pid", announcedText("productKey")},
               {"currentTime", Clock::wallSecondsSince1970()}};
}

#undef VANYX_APPLUSD_LOG

}  // namespace vanyx
