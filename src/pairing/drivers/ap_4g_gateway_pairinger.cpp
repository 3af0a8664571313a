#include "pairing/drivers/ap_4g_gateway_pairinger.h"

#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "pairing/ap/ap_4g_gateway_activator_extensions.h"
#include "pairing/ap/ap_report_parsing.h"
#include "platform/system/sdk_device.h"

namespace vanyx {

VanyxAP4GGatewayPairinger::~VanyxAP4GGatewayPairinger() {
  VANYX_LOGD(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxAP4GGatewayPairinger>: dealloc");
}

const std::string& VanyxAP4GGatewayPairinger::UUID() {
  if (uuid_.empty()) uuid_ = VanyxSDKDevice::vanyxsdk_generateUUID();
  return uuid_;
}

std::shared_ptr<VanyxAP4GGatewayActivatorService> VanyxAP4GGatewayPairinger::gatewayService() {
  return std::static_pointer_cast<VanyxAP4GGatewayActivatorService>(apActService());
}

std::shared_ptr<VanyxAPActivatorService> VanyxAP4GGatewayPairinger::makeService() {
  auto service = VanyxAP4GGatewayActivatorService::create();
  auto extensions = std::make_shared<VanyxAP4GGatewayActivatorExtensions>(
      requestBlock(), updateBlock(), assemblyBlock(), successBlock(), failureBlock());
  extensions->addExtensionDidPassWiFiToSLDeviceBlock(didPassWiFiBlock());
  auto weak = weakSelf<VanyxAP4GGatewayPairinger>();
  extensions->add4GGatewayDeviceMsgExtensionsBlock([weak](const std::optional<Value>& message) {
    if (auto self = weak.lock()) self->handleGatewayMessage(message);
  });
  service->extensions = extensions;
  attachServiceBlocks(*service);
  return service;
}

void VanyxAP4GGatewayPairinger::pairingWithConfiguration(const VanyxSmartPairConfiguration& config,
                                                         std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack) {
  VanyxAPPairinger::pairingWithConfiguration(config, std::move(logTrack));
  prepareStart();
  observeReachability();
  readSSID([](VanyxAPPairinger& self, const std::string& ssid) {
    static_cast<VanyxAP4GGatewayPairinger&>(self).continue4GStart(ssid);
  });
}

void VanyxAP4GGatewayPairinger::continue4GStart(const std::string& ssid) {
  if (!isRunning_) return;
  apssid_ = ssid;
  if (!config_.token.empty()) {
    gatewayService()->startAPConfig4GGatewayWithOper(config_.oper, config_.apn, config_.username, config_.password,
                                                     config_.token, config_.pskRegInfo);
    recordStart(ssid);
  }
  recordTokenBegin();
}

void VanyxAP4GGatewayPairinger::handleGatewayMessage(const std::optional<Value>& message) {
  auto reporter = delegateFor(VanyxPairingHandlerOp::pairingWithResult);
  if (!reporter) return;
  const Value result{{"uuid", UUID()}};
  if (!message) {
    reporter->pairingWithResult(result, std::nullopt, 41);
    return;
  }
  const VanyxAP4GGatewayAnswer answer = vanyxsdk_ap4GGatewayAnswer(*message);
  reporter->pairingWithResult(answer.error ? Value() : result, answer.error, answer.step);
}

}  // namespace vanyx
