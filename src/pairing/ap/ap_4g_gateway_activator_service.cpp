#include "pairing/ap/ap_4g_gateway_activator_service.h"

#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/redact.h"
#include "lan/socket_channel.h"
#include "lan/socket_read_model.h"
#include "pairing/ap/ap_4g_gateway_activator_extensions.h"
#include "pairing/ap/ap_pairing_settings.h"

namespace vanyx {

namespace {

#define VANYX_4G_LOG(...) \
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxAP4GGatewayActivatorService>: " __VA_ARGS__)

constexpr const char* kGatewayServiceLogPrefix = "[PC]<VanyxAP4GGatewayActivatorService>: ";

std::string gatewayServiceLogBody(const Value& body) {
  return vanyxsdk_JSONString(vanyxsdk_redacted(body)).value_or(body.is_null() ? "null" : "");
}

}  // namespace

std::shared_ptr<VanyxAP4GGatewayActivatorService> VanyxAP4GGatewayActivatorService::create() {
  return std::shared_ptr<VanyxAP4GGatewayActivatorService>(new VanyxAP4GGatewayActivatorService());
}

VanyxAP4GGatewayActivatorService::~VanyxAP4GGatewayActivatorService() {
  VANYX_LOGD(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxAP4GGatewayActivatorService>: dealloc");
}

void VanyxAP4GGatewayActivatorService::startAPConfig4GGatewayWithOper(const std::string& oper, const std::string& apn,
                                                                      const std::string& username,
                                                                      const std::string& password,
                                                                      const std::string& token, const Value& regInfo) {
  quit_ = false;
  oper_ = oper;
  apn_ = apn;
  username_ = username;
  password_ = password;
  token_ = token;
  pskRegInfo_ = regInfo.is_object() ? regInfo : Value::object();
  VANYX_4G_LOG("start AP configure: {}", vanyxsdk_redactSecret(token));
  VanyxSmartSocketChannel::sharedInstance().initUdpServerWithPort(vanyxsdk_apPairingSettings().configPort);
}

void VanyxAP4GGatewayActivatorService::socketDidReceiveUdpData(VanyxSmartSocketChannel& /*channel*/,
                                                               const VanyxSmartSocketReadModel& model) {
  auto announcement = readAnnouncement(model, regInfo_, pskRegInfo_, kGatewayServiceLogPrefix);
  if (!announcement) return;
  adoptAnnouncement(model.body, *announcement);
  if (!(type_ & (kVanyxAPConfigTypeTLS | kVanyxAPConfigTypeTLSSession))) return;
  auto helper = tlsHelper();
  if (helper->isMbedtlsRunning() || quit_) return;
  std::weak_ptr<VanyxAP4GGatewayActivatorService> weak =
      std::static_pointer_cast<VanyxAP4GGatewayActivatorService>(shared_from_this());
  helper->addTLSHandshakeCallbackBlock([weak] {
    if (auto self = weak.lock()) self->send4GGatewayMessageByTLS();
  });
  helper->useTLSWithHost(announcement->ip, announcement->version);
}

Value VanyxAP4GGatewayActivatorService::gatewayMessageBody() const {
  Value body{{"Operator", oper_}, {"APN", apn_}, {"username", username_}, {"password", password_}, {"token", token_}};
  if ((type_ & kVanyxAPConfigTypeTLS) && (type_ & kVanyxAPConfigTypeSecurityLevel)) {
    body["reg"] = regInfo_.is_null() ? Value::object() : regInfo_;
  }
  return body;
}

void VanyxAP4GGatewayActivatorService::send4GGatewayMessageByTLS() {
  if (!(type_ & kVanyxAPConfigTypeTLS)) return;
  VANYX_4G_LOG("send 4G gateway data by tls.");
  std::weak_ptr<VanyxAP4GGatewayActivatorService> weak =
      std::static_pointer_cast<VanyxAP4GGatewayActivatorService>(shared_from_this());
  tlsHelper()->sendTLSDataWithType(
      kVanyxAPType4GSettings, gatewayMessageBody(),
      [weak] {
        VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxAP4GGatewayActivatorService>:[psk3.0] stage1 send apn finish");
        if (auto self = weak.lock()) self->notifyGatewayMessage(std::nullopt);
      },
      [](const VanyxError& error) { VANYX_4G_LOG("[psk3.0] stage1 send apn failure: {}", error.message); });
}

void VanyxAP4GGatewayActivatorService::mbedTLSDidReceiveData(VanyxSmartMbedTLS& tls, const Bytes& data) {
  if (data.empty()) return;
  for (const auto& model : decodeResponseData(data)) {
    VANYX_4G_LOG("receive tls data: {} bytes, type: 0x{:x} body: {} code: {} error:{}", data.size(), model.type,
                 gatewayServiceLogBody(model.body), model.code, model.error);
    if (model.code == 1) {
      handleHardwareError(tls, model.error, kGatewayServiceLogPrefix);
    } else if (model.code == 0 && model.type == kVanyxAPType4GSettings && model.body.is_object() &&
               model.body.value("reqType", Value()) == "ap_cfg_4g") {
      handle4GGatewayResponse(model.body);
    }
  }
}

void VanyxAP4GGatewayActivatorService::handle4GGatewayResponse(const Value& body) { notifyGatewayMessage(body); }

void VanyxAP4GGatewayActivatorService::notifyGatewayMessage(const std::optional<Value>& message) {
  if (auto gateway = std::dynamic_pointer_cast<VanyxAP4GGatewayActivatorExtensions>(extensions)) {
    gateway->activatorExtensionsDidRecive4GGatewayDeviceMsg(message);
  }
}

#undef VANYX_4G_LOG

}  // namespace vanyx
