#include "pairing/ap/ap_plus_activator_service.h"

#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/redact.h"
#include "lan/socket_channel.h"
#include "lan/socket_read_model.h"
#include "lan/socket_write_model.h"
#include "pairing/ap/ap_activator_service.h"
#include "pairing/ap/ap_pairing_device.h"
#include "pairing/ap/ap_pairing_settings.h"
#include "pairing/ap/ap_plus_reports.h"
#include "pairing/ap/ap_report_parsing.h"
#include "pairing/ap/ap_security_level_flow.h"
#include "pairing/pairing_manager.h"
#include "platform/net/network_info_util.h"
#include "platform/system/hotspot_helper.h"

namespace vanyx {

namespace {

// PBKDF2 rounds of the PIN-derived key.
constexpr uint32_t kAPPlusPskIterations = 1024;
// Hotspot-join errors of the host's helper: the user declined.
constexpr int64_t kAPPlusJoinCancelledCode = 7;

#define VANYX_APPLUS_LOG(...) \
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxAPPlusActivatorService>: " __VA_ARGS__)

std::string apPlusServiceText(const Value& body, const char* key) {
  if (!body.is_object() || !body.contains(key)) return "";
  const Value& v = body[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  return "";
}

std::string apPlusServiceLogBody(const Value& body) {
  return vanyxsdk_JSONString(vanyxsdk_redacted(body)).value_or(body.is_null() ? "null" : "");
}

// The registration table keys a level by its decimal text.
std::string apPlusServiceLevelKey(const Value& sl) {
  if (sl.is_string()) return sl.get<std::string>();
  if (sl.is_number()) return std::to_string(vanyxsdk_apIntegerValue(sl));
  return sl.dump();
}

double apPlusServiceSecondsSince(MonoTime start) {
  return std::chrono::duration<double>(Clock::monotonicNow() - start).count();
}

}  // namespace

std::shared_ptr<VanyxAPPlusActivatorService> VanyxAPPlusActivatorService::create() {
  return std::shared_ptr<VanyxAPPlusActivatorService>(new VanyxAPPlusActivatorService());
}

VanyxAPPlusActivatorService::VanyxAPPlusActivatorService() : delayed_(mainQueue()) {}

VanyxAPPlusActivatorService::~VanyxAPPlusActivatorService() {
  VANYX_APPLUS_LOG("dealloc");
  quit_ = true;
  delayed_.cancelAll();
  if (tlsHelper) tlsHelper->close();
  auto& channel = VanyxSmartSocketChannel::sharedInstance();
  if (pairingDevice_ && !pairingDevice_->uuid.empty()) channel.closeTcpClientWithDevId(pairingDevice_->uuid);
  channel.closeUdpServerWithPort(vanyxsdk_apPairingSettings().configPort);
}

template <typename Step>
void VanyxAPPlusActivatorService::later(const char* key, double seconds, Step step) {
  std::weak_ptr<VanyxAPPlusActivatorService> weak = weak_from_this();
  delayed_.perform(key, secondsToDuration(seconds), [weak, step] {
    if (auto self = weak.lock()) step(*self);
  });
}

std::shared_ptr<VanyxPairingMbedTLSHelper> VanyxAPPlusActivatorService::helper() {
  // The driver hands over its session; a service on its own makes one that reports to it.
  if (!tlsHelper) {
    tlsHelper = VanyxPairingMbedTLSHelper::create();
    tlsHelper->setDelegate(std::static_pointer_cast<VanyxPairingMbedTLSHelperDelegate>(shared_from_this()));
  }
  return tlsHelper;
}

void VanyxAPPlusActivatorService::startAPConfigureDeviceWithConfig(const VanyxSmartPairConfiguration& config) {
  quit_ = false;
  ssid_ = config.ssid;
  password_ = config.password;
  token_ = config.token;
  pskRegInfo_ = config.pskRegInfo.is_object() ? config.pskRegInfo : Value::object();
  isPairing_ = false;
  retryCount_ = 0;
  VANYX_APPLUS_LOG("start AP configure: {}", vanyxsdk_redactSecret(token_));
  if (!config.uuid.empty() && !config.pin.empty()) genPskKeyWithUUID(config.uuid, config.pin);
  scheduleWatchdog();
  VanyxSmartSocketChannel::sharedInstance().initUdpServerWithPort(vanyxsdk_apPairingSettings().configPort);
}

void VanyxAPPlusActivatorService::genPskKeyWithUUID(const std::string& uuid, const std::string& pin) {
  auto session = helper();
  const auto key = VanyxSmartMbedTLS::genPSKKeyWithPwd(pin, uuid, kAPPlusPskIterations,
                                                    vanyxsdk_apPairingSettings().pinKeyLength);
  if (!key) {
    VANYX_APPLUS_LOG("psk key derivation failed");
    return;
  }
  session->pskKey = *key;
  session->uuid = uuid;
}

void VanyxAPPlusActivatorService::scheduleWatchdog() {
  // A resume replaces what an earlier start scheduled: an old 118 s check would judge the new attempt
  // early, and two tick chains would join the hotspot twice.
  for (const char* key : {"queryAPDeviceState", "afterHotspotJoin", "checkDeviceInLan",
                          "willTimeout"}) {
    delayed_.cancel(key);
  }
  later("checkDeviceInLan", kLanCheckSeconds, [](VanyxAPPlusActivatorService& self) { self.checkDeviceInLan(); });
  later("willTimeout", kLateCheckSeconds, [](VanyxAPPlusActivatorService& self) { self.willTimeout(); });
  startQueryDevice();
}

void VanyxAPPlusActivatorService::socketDidReceiveUdpData(VanyxSmartSocketChannel& /*channel*/,
                                                          const VanyxSmartSocketReadModel& model) {
  receiveUdpData(model);
}

void VanyxAPPlusActivatorService::receiveUdpData(const VanyxSmartSocketReadModel& model) {
  if (model.type != kVanyxAPTypeAnnouncement || !model.body.is_object()) return;
  const Value& body = model.body;
  VANYX_APPLUS_LOG("receiveBroadcast : {}", apPlusServiceLogBody(body));
  const std::string version = apPlusServiceText(body, "version");
  const std::string ip = apPlusServiceText(body, "ip");
  const std::string uuid = apPlusServiceText(body, "uuid");
  // The credentials go to the announced address: only the device itself may name it.
  if (ip.empty() || ip != model.fromHost) {
    VANYX_LOGW(kVanyxSmartPairingCoreKitLogModule,
               "[PC]<VanyxAPPlusActivatorService>: announcement ip {} not its sender {}, ignored", ip, model.fromHost);
    return;
  }
  bool levelPresent = false;
  Value level;
  if (slApDisable) {
    VANYX_APPLUS_LOG("downgrade flow ori: {}", apPlusServiceText(body, "sl"));
  } else if (body.contains("sl") && !body["sl"].is_null()) {
    level = body["sl"];
    levelPresent = true;
    const std::string key = apPlusServiceLevelKey(level);
    regInfo_ = pskRegInfo_.contains(key) ? pskRegInfo_[key] : Value();
  }
  if (!pairingDevice_) pairingDevice_ = VanyxAPPairingDevice::deviceWithUdpBody(body);
  const Value configType = body.contains("apConfigType") ? body["apConfigType"] : Value();
  type_ = static_cast<uint64_t>(std::max<int64_t>(0, vanyxsdk_apIntegerValue(configType)));
  if (levelPresent && (type_ & kVanyxAPConfigTypeTLS)) {
    type_ |= kVanyxAPConfigTypeSecurityLevel;
    if (!slFlower_) slFlower_ = VanyxAPSecurityLevelFlow::initWithUUID(uuid, level);
  }
  if (!(type_ & (kVanyxAPConfigTypeTLS | kVanyxAPConfigTypeTLSSession)) || isPairing_ || quit_) return;
  isPairing_ = true;
  openSessionAndSend(ip, version);
}

void VanyxAPPlusActivatorService::openSessionAndSend(const std::string& host, const std::string& lpv) {
  auto session = helper();
  std::weak_ptr<VanyxAPPlusActivatorService> weak = weak_from_this();
  auto send = [weak] {
    if (auto self = weak.lock()) self->sendMessageByTLS();
  };
  if (session->mbedtls().hasTcpConnection() && session->isHandshakeFinished()) {
    sendMessageByTLS();
    return;
  }
  // The helper takes data only after the handshake: a session still shaking hands gets the send queued.
  session->addTLSHandshakeCallbackBlock(send);
  if (session->isMbedtlsRunning()) return;
  const auto settings = vanyxsdk_apPairingSettings();
  session->useTLSWithHost(host, session->pskKey ? settings.pinKeyedTlsPort : settings.tlsPort, lpv);
}

void VanyxAPPlusActivatorService::sendMessageByTLS() {
  if (!(type_ & kVanyxAPConfigTypeTLS)) return;
  auto session = helper();
  Value body{{"ssid", ssid_}, {"passwd", password_}, {"token", token_}};
  if (type_ & kVanyxAPConfigTypeSecurityLevel) {
    VANYX_APPLUS_LOG("[psk3.0] stage1 send ssid, {}", ssid_.empty() ? "null" : ssid_);
    body["reg"] = regInfo_.is_null() ? Value("{}") : regInfo_;
    VANYX_APPLUS_LOG("pair body:{}", apPlusServiceLogBody(body));
    session->sendTLSDataWithType(
        kVanyxAPTypeEncryptedConfig, body, [] { VANYX_APPLUS_LOG("[psk3.0] stage1 send ssid finish"); },
        [](const VanyxError& error) { VANYX_APPLUS_LOG("[psk3.0] stage1 send ssid failure: {}", error.message); });
    return;
  }
  session->sendTLSDataWithType(kVanyxAPTypeEncryptedConfig, body);
}

void VanyxAPPlusActivatorService::receiveBroadCast(const VanyxSmartSocketReadModel& model) {
  if (!model.body.is_object()) return;
  if (!pairingDevice_) {
    pairingDevice_ = VanyxAPPairingDevice::deviceWithUdpBody(model.body);
    return;
  }
  if (!pairingDevice_->isEqualToDevice(apPlusServiceText(model.body, "uuid")) || payloadRdy_) return;
  payloadRdy_ = true;
  helper()->close();
  pairingDevice_->updateWithUdpBody(model.body);
}

void VanyxAPPlusActivatorService::startQueryDevice() {
  cmdSendDate_ = Clock::monotonicNow();
  payloadRdy_ = false;
  queryAPDeviceState();
}

void VanyxAPPlusActivatorService::queryAPDeviceState() {
  if (quit_) return;
  if (payloadRdy_) {
    connectDevice();
    return;
  }
  if (apPlusServiceSecondsSince(cmdSendDate_) > kLanSearchWindowSeconds) {
    VANYX_APPLUS_LOG("===== Unable to find target device in LAN, Try connect device AP ===== ");
    rejoinDeviceHotspot();
    return;
  }
  later("queryAPDeviceState", kWatchdogTickSeconds, [](VanyxAPPlusActivatorService& self) { self.queryAPDeviceState(); });
}

void VanyxAPPlusActivatorService::rejoinDeviceHotspot() {
  std::weak_ptr<VanyxAPPlusActivatorService> weak = weak_from_this();
  connectWifiWithSSID(
      apssid, "",
      [weak] {
        if (auto self = weak.lock()) {
          self->later("afterHotspotJoin", kJoinSettleSeconds,
                      [](VanyxAPPlusActivatorService& again) { again.afterHotspotJoin(); });
        }
      },
      [weak](const VanyxError&) {
        auto self = weak.lock();
        if (!self) return;
        self->retryHotspotOnce();
        VANYX_APPLUS_LOG("===== Connect device AP Fail ===== ");
      });
}

void VanyxAPPlusActivatorService::afterHotspotJoin() {
  if (quit_) return;
  if (VanyxSDKUtil::vanyxsdk_currentWifiSSID().value_or("") == apssid) {
    VANYX_APPLUS_LOG("===== Connect device AP Success ===== ");
    delayed_.cancel("checkDeviceInLan");
    delayed_.cancel("willTimeout");
    if (deviceAPRestart) deviceAPRestart();
    return;
  }
  VANYX_APPLUS_LOG("===== Can not find Device AP ===== ");
  retryHotspotOnce();
}

void VanyxAPPlusActivatorService::retryHotspotOnce() {
  if (retryCount_ != 0 || quit_) return;
  retryCount_ = 1;
  queryAPDeviceState();
}

void VanyxAPPlusActivatorService::connectDevice() {
  if (!pairingDevice_) return;
  auto& channel = VanyxSmartSocketChannel::sharedInstance();
  channel.addDelegate(shared_from_this());
  channel.initTcpClientWithHost(pairingDevice_->ip, Value{{"gwId", pairingDevice_->uuid},
                                                          {"localKey", ""},
                                                          {"lpv", pairingDevice_->lpv},
                                                          {"encrypt", 1}});
  queryDeviceStates();
}

void VanyxAPPlusActivatorService::queryDeviceStates() {
  if (quit_ || !pairingDevice_) return;
  // One loop at a time: the watchdog and the 108 s check may both get here.
  delayed_.cancel("queryDeviceStates");
  if (VanyxSmartSocketChannel::sharedInstance().hasTcpClientWithDevId(pairingDevice_->uuid)) {
    tcpRequestWithParams(Value{{"reqType", "query_netcfg_stat"}, {"data", Value::object()}});
    return;
  }
  later("queryDeviceStates", kWatchdogTickSeconds, [](VanyxAPPlusActivatorService& self) { self.queryDeviceStates(); });
}

void VanyxAPPlusActivatorService::queryDeviceLog() {
  tcpRequestWithParams(Value{{"reqType", "dev_log_collect"}, {"data", Value::object()}});
}

void VanyxAPPlusActivatorService::tcpRequestWithParams(const Value& body) {
  if (!pairingDevice_) return;
  VanyxSmartSocketWriteModel request;
  request.gwId = pairingDevice_->uuid;
  request.type = kVanyxAPPlusLanType;
  request.body = body;
  request.encrypt = true;
  request.lpv = pairingDevice_->lpv;
  // The answer comes as a report (socketDidReceiveTcpData); the send's own outcome is not needed.
  VanyxSmartSocketChannel::sharedInstance().sendTcpWithRequest(std::move(request), [](const Value&) {},
                                                               [](const VanyxError&) {});
}

void VanyxAPPlusActivatorService::socketDidReceiveTcpData(VanyxSmartSocketChannel& /*channel*/,
                                                          const VanyxSmartSocketReadModel& model, long /*tag*/,
                                                          const std::string& devId) {
  if (model.type != static_cast<uint32_t>(kVanyxAPPlusLanType) || quit_) return;
  // Only the device being paired speaks for this pairing; another device on the LAN must not fail it.
  if (!pairingDevice_ || !pairingDevice_->isEqualToDevice(devId)) return;
  const auto report = vanyxsdk_apPlusLanReport(model.body, vanyxsdk_apPairingSettings().cloudRegionPatterns);
  if (report.queryLog) {
    queryDeviceLog();
    return;
  }
  if (report.error) reportFailure(*report.error);
}

void VanyxAPPlusActivatorService::reportFailure(const VanyxError& error) {
  VANYX_APPLUS_LOG("pairing failed: {} {}", error.code, error.message);
  if (pairFailed) pairFailed(error);
}

void VanyxAPPlusActivatorService::checkDeviceInLan() {
  VANYX_APPLUS_LOG("===== Start Check Device In LAN ===== ");
  if (payloadRdy_ && pairingDevice_) connectDevice();
}

void VanyxAPPlusActivatorService::willTimeout() {
  VANYX_APPLUS_LOG("===== AP Pair Will TimeOut ===== ");
  if (pairingDevice_ && pairingDevice_->active == 2) {
    reportFailure(vanyxsdk_errorWithErrorCode(kVanyxAPPlusNotOnlineCode, "Device is activated but not online"));
  }
}

void VanyxAPPlusActivatorService::connectWifiWithSSID(const std::string& ssid, const std::string& password,
                                                      std::function<void()> success,
                                                      std::function<void(const VanyxError&)> failure) {
  VanyxPairingManager::connectWifiWithSSID(
      ssid, password, [success, failure](const std::optional<VanyxError>& error) {
        // The helper may answer on any thread; the service runs on the main queue.
        vanyxsdk_dispatch_async_on_main_thread([success, failure, error] {
          if (!error || error->code == kVanyxHotspotAlreadyJoined) {
            VANYX_APPLUS_LOG("Wi-Fi Connected");
            if (success) success();
          } else if (error->code == kAPPlusJoinCancelledCode) {
            VANYX_APPLUS_LOG("Join Wi-Fi Cancel");
            if (failure) failure(*error);
          } else {
            VANYX_APPLUS_LOG("Join Wi-Fi Fail");
            if (failure) failure(*error);
          }
        });
      });
}

void VanyxAPPlusActivatorService::connectWifi() { connectWifiWithSSID(ssid_, password_, nullptr, nullptr); }

int32_t VanyxAPPlusActivatorService::resumeConfigWiFi(const VanyxSmartPairingResumeConfigWiFiParam* param,
                                                      std::optional<VanyxError>* error) {
  auto refuse = [error](int32_t code, std::string_view message) {
    VanyxError refusal = vanyxsdk_pcErrorWithCode(code, message);
    VANYX_LOGE(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxAPPlusActivatorService>: resumeConfigWiFi error:{}",
               refusal.message);
    if (error) *error = refusal;
    return code;
  };
  if (!param || param->ssid.empty()) return refuse(1, "Invalid ssid");
  if (!pairingDevice_ || pairingDevice_->combosFlagBits() < 1) {
    return refuse(6, "The current device does not support restoring AP pairing");
  }
  ssid_ = param->ssid;
  password_ = param->password;
  retryCount_ = 0;
  scheduleWatchdog();
  auto session = helper();
  if (session->mbedtls().hasTcpConnection()) {
    openSessionAndSend(pairingDevice_->ip, pairingDevice_->lpv);
    return 0;
  }
  if (pairingDevice_->ip.empty() || pairingDevice_->lpv.empty()) {
    return refuse(7, "Missing ip and lpv, unable to re-establish tcp connection with device");
  }
  openSessionAndSend(pairingDevice_->ip, pairingDevice_->lpv);
  return 0;
}

void VanyxAPPlusActivatorService::stopAPConfigure() {
  VANYX_APPLUS_LOG("stopAPConfigure");
  quit_ = true;
  if (tlsHelper) tlsHelper->close();
  delayed_.cancelAll();
  auto& channel = VanyxSmartSocketChannel::sharedInstance();
  if (pairingDevice_ && !pairingDevice_->uuid.empty()) channel.closeTcpClientWithDevId(pairingDevice_->uuid);
  channel.closeUdpServerWithPort(vanyxsdk_apPairingSettings().configPort);
  channel.removeDelegate(shared_from_this());
}

void VanyxAPPlusActivatorService::mbedTLSDidCloseWithError(VanyxSmartMbedTLS& /*tls*/, const VanyxError& /*error*/) {
  isPairing_ = false;
}

void VanyxAPPlusActivatorService::mbedTLSDidReceiveFailedWithError(VanyxSmartMbedTLS& /*tls*/,
                                                                   const VanyxError& /*error*/) {
  isPairing_ = false;
}

void VanyxAPPlusActivatorService::mbedTLSDidWriteFailedWithData(VanyxSmartMbedTLS& /*tls*/, const Bytes& /*data*/) {
  isPairing_ = false;
}

#undef VANYX_APPLUS_LOG

}  // namespace vanyx
