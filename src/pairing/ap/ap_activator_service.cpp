// The UDP half of the AP service and its life: start, the addressing and broadcast cycles, device
// announcements, the credentials over TLS, resume, stop. The TLS answers are in ap_activator_service_tls.cpp.
#include "pairing/ap/ap_activator_service.h"

#include <cmath>

#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/redact.h"
#include "foundation/time_util.h"
#include "lan/socket_channel.h"
#include "lan/socket_read_model.h"
#include "lan/socket_write_model.h"
#include "pairing/ap/ap_pairing_device.h"
#include "pairing/ap/ap_pairing_settings.h"
#include "pairing/ap/ap_report_parsing.h"
#include "pairing/ap/ap_security_level_flow.h"
#include "pairing/pairing_utils.h"
#include "platform/net/datagram_sender.h"

namespace vanyx {

namespace {

constexpr double kAPServiceCycleSeconds = 2.0;
constexpr double kAPServiceConnectionCheckSeconds = 3.0;
// Third parts of the phone's address on a device hotspot: 175 and 176 devices take encrypted settings;
// on a 176 hotspot the subnet message is not sent at all.
constexpr int kAPServiceEncryptedSubnet = 175;
constexpr int kAPServiceSilentSubnet = 176;

#define VANYX_AP_LOG(...) VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxAPActivatorService>: " __VA_ARGS__)

std::vector<std::string> apServiceDottedParts(const std::string& text) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t dot = text.find('.', from);
    parts.push_back(text.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
    if (dot == std::string::npos) return parts;
    from = dot + 1;
  }
}

std::string apServiceText(const Value& body, const char* key) {
  if (!body.is_object() || !body.contains(key)) return "";
  const Value& v = body[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  return "";
}

std::string apServiceLogBody(const Value& body) { return vanyxsdk_JSONString(vanyxsdk_redacted(body)).value_or(""); }

// The level as the registration table keys it: its decimal text.
std::string apServiceLevelKey(const Value& sl) {
  if (sl.is_string()) return sl.get<std::string>();
  if (sl.is_number()) return std::to_string(vanyxsdk_apIntegerValue(sl));
  return sl.dump();
}

}  // namespace

std::shared_ptr<VanyxAPActivatorService> VanyxAPActivatorService::create() {
  return std::shared_ptr<VanyxAPActivatorService>(new VanyxAPActivatorService());
}

VanyxAPActivatorService::VanyxAPActivatorService() : delayed_(mainQueue()) {}

VanyxAPActivatorService::~VanyxAPActivatorService() {
  VANYX_LOGD(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxAPActivatorService>: dealloc");
  quit_ = true;
  delayed_.cancelAll();
  if (tlsHelper_) tlsHelper_->close();
  VanyxSmartSocketChannel::sharedInstance().closeUdpServerWithPort(vanyxsdk_apPairingSettings().configPort);
}

template <typename Step>
void VanyxAPActivatorService::later(const char* key, double seconds, Step step) {
  std::weak_ptr<VanyxAPActivatorService> weak = weak_from_this();
  delayed_.perform(key, secondsToDuration(seconds), [weak, step] {
    if (auto self = weak.lock()) step(*self);
  });
}

std::shared_ptr<VanyxPairingMbedTLSHelper> VanyxAPActivatorService::tlsHelper() {
  if (!tlsHelper_) {
    tlsHelper_ = VanyxPairingMbedTLSHelper::create();
    tlsHelper_->setDelegate(std::static_pointer_cast<VanyxPairingMbedTLSHelperDelegate>(shared_from_this()));
  }
  return tlsHelper_;
}

void VanyxAPActivatorService::startAPConfigureDeviceWithSsid(const std::string& ssid, const std::string& password,
                                                             const std::string& token, const Value& regInfo) {
  ssid_ = ssid;
  password_ = password;
  token_ = token;
  pskRegInfo_ = regInfo.is_object() ? regInfo : Value::object();
  quit_ = false;
  // The device's announcements arrive on the configuration port, in AP-direct mode too.
  VanyxSmartSocketChannel::sharedInstance().initUdpServerWithPort(vanyxsdk_apPairingSettings().configPort);
  if (isApDirect) {
    VANYX_AP_LOG("start AP Direct configure");
    return;
  }
  VANYX_AP_LOG("start AP configure: {}", vanyxsdk_redactSecret(token));
  getDeviceIp();
  sendBroadcastPackage("");
}

void VanyxAPActivatorService::stopAPConfigure() {
  VANYX_AP_LOG("stopAPConfigure");
  quit_ = true;
  if (tlsHelper_) tlsHelper_->close();
  delayed_.cancelAll();
  auto& channel = VanyxSmartSocketChannel::sharedInstance();
  channel.closeUdpServerWithPort(vanyxsdk_apPairingSettings().configPort);
  channel.removeDelegate(shared_from_this());
}

void VanyxAPActivatorService::getDeviceIp() {
  if (quit_) return;
  const std::string ip = VanyxPairingUtils::getIpAddress();
  VANYX_AP_LOG("-- get ip : {}", ip);
  if (ip.empty()) {
    iterateInterfacesAndSendPackage();
    later("getDeviceIp", kAPServiceCycleSeconds, [](VanyxAPActivatorService& self) { self.getDeviceIp(); });
    return;
  }
  isEncrypt_ = false;
  hostIp_.clear();
  const auto parts = apServiceDottedParts(ip);
  bool silent = false;
  if (parts.size() == 4) {
    const int third = std::atoi(parts[2].c_str());
    if (third == kAPServiceEncryptedSubnet) isEncrypt_ = true;
    if (third == kAPServiceSilentSubnet) {
      isEncrypt_ = true;
      silent = true;
    }
    ipSec3_ = parts[2];
    hostIp_ = parts[0] + "." + parts[1] + "." + parts[2] + ".255";
    VANYX_AP_LOG("---  real ip : {}", hostIp_);
  }
  if (silent) return;
  if (isApEncrypted) isEncrypt_ = true;
  sendSinglecastPackage("");
}

void VanyxAPActivatorService::iterateInterfacesAndSendPackage() {
  VANYX_AP_LOG("en0 retrieve IP address fail, Iterate all en Interfaces");
  if (quit_) return;
  const auto addresses = VanyxPairingUtils::getAllENAddressInfo();
  VANYX_AP_LOG("all en Interfaces -> {}", vanyxsdk_JSONString(Value(addresses)).value_or(""));
  for (const auto& address : addresses) {
    isEncrypt_ = false;
    std::string destination;
    const auto parts = apServiceDottedParts(address);
    if (parts.size() == 4) {
      const int third = std::atoi(parts[2].c_str());
      if (third == kAPServiceSilentSubnet) {
        isEncrypt_ = true;
        return;
      }
      if (third == kAPServiceEncryptedSubnet) isEncrypt_ = true;
      destination = parts[0] + "." + parts[1] + "." + parts[2] + ".255";
      VANYX_AP_LOG("---  real ip : {}", destination);
    }
    if (isApEncrypted) isEncrypt_ = true;
    sendConfigDatagram(destination, "");
  }
}

Value VanyxAPActivatorService::configBody() const {
  return Value{{"ssid", ssid_}, {"passwd", password_}, {"token", token_}};
}

void VanyxAPActivatorService::sendConfigDatagram(const std::string& host, const std::string& lpv) const {
  const int32_t type = isEncrypt_ ? kVanyxAPTypeEncryptedConfig : kVanyxAPTypeConfig;
  const uint16_t port = vanyxsdk_apPairingSettings().configPort;
  auto& channel = VanyxSmartSocketChannel::sharedInstance();
  // The messages go out only while the service's UDP server is open, as the channel's own sends do.
  if (host.empty() || channel.boundUdpPort(port) == 0) {
    VANYX_AP_LOG("no udp server or destination, type {} not sent to '{}'", type, host);
    return;
  }
  std::optional<Bytes> frame;
  if (lpv == "3.5") {
    frame = VanyxSmartSocketWriteModel::buildRequestUDPDataWithType(type, configBody(), lpv);
  } else {
    // The devices read type 1 unencrypted; its password is on the air in the clear by their protocol.
    frame = VanyxSmartSocketChannel::vanyxCore_udpRequestDataWithType(type, configBody(), type != kVanyxAPTypeConfig);
  }
  if (!frame) return;
  VanyxOutgoingDatagram datagram;
  datagram.payload = std::move(*frame);
  datagram.host = host;
  datagram.port = port;
  if (const int failure = vanyxsdk_datagramSender()->send(datagram); failure != 0) {
    VANYX_AP_LOG("udp send to {} failed: {}", host, failure);
  }
}

void VanyxAPActivatorService::sendSinglecastPackage(const std::string& lpv) {
  if (quit_) return;
  VANYX_AP_LOG("sendSinglecastPackage lpv:{} dict:{}", lpv, apServiceLogBody(configBody()));
  sendConfigDatagram(hostIp_, lpv);
  later("sendSinglecastPackage", kAPServiceCycleSeconds, [lpv](VanyxAPActivatorService& self) {
    if (lpv.empty()) {
      self.getDeviceIp();
    } else {
      self.sendSinglecastPackage(lpv);
    }
  });
}

void VanyxAPActivatorService::sendBroadcastPackage(const std::string& lpv) {
  if (quit_) return;
  VANYX_AP_LOG("sendBroadcastPackage lpv:{} dict:{}", lpv, apServiceLogBody(configBody()));
  sendConfigDatagram(vanyxsdk_apPairingSettings().limitedBroadcastAddress, lpv);
  later("sendBroadcastPackage", kAPServiceCycleSeconds,
        [lpv](VanyxAPActivatorService& self) { self.sendBroadcastPackage(lpv); });
}

void VanyxAPActivatorService::sendAPConfigureUdpRequestWithType(int32_t type, const Value& body) {
  const uint16_t port = vanyxsdk_apPairingSettings().configPort;
  auto& channel = VanyxSmartSocketChannel::sharedInstance();
  if (!hostIp_.empty() && channel.boundUdpPort(port) != 0) {
    {
      VanyxOutgoingDatagram datagram;
      datagram.payload = VanyxSmartSocketChannel::vanyxCore_udpRequestDataWithType(type, body, type != kVanyxAPTypeConfig);
      datagram.host = hostIp_;
      datagram.port = port;
      vanyxsdk_datagramSender()->send(datagram);
    }
  }
  quit_ = true;
}

std::optional<VanyxAPActivatorService::Announcement> VanyxAPActivatorService::readAnnouncement(
    const VanyxSmartSocketReadModel& model, Value& regInfo, const Value& pskRegInfo, const char* logPrefix) {
  if (model.type != kVanyxAPTypeAnnouncement || !model.body.is_object()) return std::nullopt;
  const Value& body = model.body;
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "{}receiveBroadcast : {}", logPrefix, apServiceLogBody(body));
  Announcement announcement;
  announcement.version = apServiceText(body, "version");
  announcement.ip = apServiceText(body, "ip");
  announcement.uuid = apServiceText(body, "uuid");
  // The TLS session (and the credentials in it) goes to the announced address: only the device itself
  // may name it.
  if (announcement.ip.empty() || announcement.ip != model.fromHost) {
    VANYX_LOGW(kVanyxSmartPairingCoreKitLogModule, "{}announcement ip {} not its sender {}, ignored", logPrefix,
               announcement.ip, model.fromHost);
    return std::nullopt;
  }
  if (slApDisable) {
    VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "{}downgrade flow ori: {}", logPrefix, "");
  } else if (body.contains("sl") && !body["sl"].is_null()) {
    announcement.sl = body["sl"];
    announcement.levelKnown = true;
    const std::string key = apServiceLevelKey(announcement.sl);
    regInfo = pskRegInfo.is_object() && pskRegInfo.contains(key) ? pskRegInfo[key] : Value();
  }
  return announcement;
}

void VanyxAPActivatorService::adoptAnnouncement(const Value& body, const Announcement& announcement) {
  if (!pairingDevice_) pairingDevice_ = VanyxAPPairingDevice::deviceWithUdpBody(body);
  const Value configType = body.contains("apConfigType") ? body["apConfigType"] : Value();
  type_ = static_cast<uint64_t>(std::max<int64_t>(0, vanyxsdk_apIntegerValue(configType)));
  if (announcement.levelKnown && (type_ & kVanyxAPConfigTypeTLS)) {
    type_ |= kVanyxAPConfigTypeSecurityLevel;
    if (!slFlower_) slFlower_ = VanyxAPSecurityLevelFlow::initWithUUID(announcement.uuid, announcement.sl);
  }
}

void VanyxAPActivatorService::socketDidReceiveUdpData(VanyxSmartSocketChannel& /*channel*/,
                                                      const VanyxSmartSocketReadModel& model) {
  auto announcement = readAnnouncement(model, regInfo_, pskRegInfo_, "[PC]<VanyxAPActivatorService>: ");
  if (!announcement) return;
  adoptAnnouncement(model.body, *announcement);
  if (!(type_ & (kVanyxAPConfigTypeTLS | kVanyxAPConfigTypeTLSSession))) {
    sendSinglecastPackage(announcement->version);
    sendBroadcastPackage(announcement->version);
    return;
  }
  auto helper = tlsHelper();
  if (helper->isMbedtlsRunning() || quit_) return;
  std::weak_ptr<VanyxAPActivatorService> weak = weak_from_this();
  helper->addTLSHandshakeCallbackBlock([weak] {
    if (auto self = weak.lock()) self->sendMessageByTLS();
  });
  helper->useTLSWithHost(announcement->ip, announcement->version);
  scheduleConnectionCheck();
}

void VanyxAPActivatorService::scheduleConnectionCheck() {
  later("connectionCheck", kAPServiceConnectionCheckSeconds,
        [](VanyxAPActivatorService& self) { self.connectionCheck(); });
}

void VanyxAPActivatorService::connectionCheck() {
  auto helper = tlsHelper();
  if (helper->mbedtls().hasTcpConnection()) return;
  VANYX_AP_LOG("tls connect timeout");
  helper->close();
}

void VanyxAPActivatorService::sendMessageByTLS() {
  auto helper = tlsHelper();
  const Value credentials = configBody();
  if (isApDirect) {
    if (type_ & kVanyxAPConfigTypeTLSSession) {
      helper->sendTLSDataWithType(kVanyxAPTypeDeviceInfo, Value::object());
    } else if (type_ & kVanyxAPConfigTypeTLS) {
      helper->sendTLSDataWithType(kVanyxAPTypeEncryptedConfig, credentials);
    }
    return;
  }
  if ((type_ & kVanyxAPConfigTypeSecurityLevel) && (type_ & kVanyxAPConfigTypeTLS)) {
    VANYX_AP_LOG("[psk3.0] stage1 send ssid, {}", ssid_.empty() ? "null" : ssid_);
    Value body = credentials;
    body["reg"] = regInfo_.is_null() ? Value("") : regInfo_;
    helper->sendTLSDataWithType(
        kVanyxAPTypeEncryptedConfig, body, [] { VANYX_AP_LOG("[psk3.0] stage1 send ssid finish"); },
        [](const VanyxError& error) { VANYX_AP_LOG("[psk3.0] stage1 send ssid failure: {}", error.message); });
  } else if (type_ & kVanyxAPConfigTypeTLS) {
    helper->sendTLSDataWithType(kVanyxAPTypeEncryptedConfig, credentials);
  }
}

int32_t VanyxAPActivatorService::resumeConfigWiFi(const VanyxSmartPairingResumeConfigWiFiParam* param,
                                                  std::optional<VanyxError>* error) {
  auto refuse = [error](int32_t code, std::string_view message) {
    VanyxError refusal = vanyxsdk_pcErrorWithCode(code, message);
    VANYX_LOGE(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxAPActivatorService>: resumeConfigWiFi error:{}",
               refusal.message);
    if (error) *error = refusal;
    return code;
  };
  if (!param || param->ssid.empty()) return refuse(1, "Invalid ssid");
  if (isApDirect) return refuse(4, "Only non-direct ap TLS and psk3.0 are supported");
  if (!pairingDevice_ || pairingDevice_->combosFlagBits() < 1) {
    return refuse(6, "The current device does not support restoring AP pairing");
  }
  ssid_ = param->ssid;
  password_ = param->password;
  getDeviceIp();
  auto helper = tlsHelper();
  if (helper->mbedtls().hasTcpConnection()) {
    sendMessageByTLS();
    return 0;
  }
  if (pairingDevice_->ip.empty() || pairingDevice_->lpv.empty()) {
    return refuse(7, "Missing ip and lpv, unable to re-establish tcp connection with device");
  }
  std::weak_ptr<VanyxAPActivatorService> weak = weak_from_this();
  helper->addTLSHandshakeCallbackBlock([weak] {
    if (auto self = weak.lock()) self->sendMessageByTLS();
  });
  helper->useTLSWithHost(pairingDevice_->ip, pairingDevice_->lpv);
  return 0;
}

int64_t VanyxAPActivatorService::getTimeStamp() { return std::llround(Clock::wallSecondsSince1970()); }

int32_t VanyxAPActivatorService::getTimeZone() { return vanyxsdk_apTimeZoneValue(vanyxsdk_timeZone()); }

#undef VANYX_AP_LOG

}  // namespace vanyx
