#include "pairing/pairing_module.h"

#include "foundation/sdk_util.h"
#include "pairing/activators/multi_activator_service.h"
#include "pairing/drivers/ap_4g_gateway_pairinger.h"
#include "pairing/drivers/ap_pairinger.h"
#include "pairing/drivers/ap_plus_pairinger.h"
#include "pairing/drivers/elink_pairinger.h"
#include "pairing/drivers/ez_pairinger.h"
#include "pairing/drivers/qr_code_pairinger.h"
#include "pairing/drivers/wired_gateway_pairinger.h"
#include "pairing/pairing_manager.h"
#include "sdk/smart_sdk.h"

namespace vanyx {

namespace {

template <typename Driver>
VanyxPairingDriverFactory pairingModuleFactory() {
  return [] { return std::make_shared<Driver>(); };
}

}  // namespace

void vanyxsdk_registerPairingModule() {
  VanyxPairingManager::setDriverFactory(VanyxActivatorModeEZ, pairingModuleFactory<VanyxEZPairinger>());
  VanyxPairingManager::setDriverFactory(VanyxActivatorModeAP, pairingModuleFactory<VanyxAPPairinger>());
  VanyxPairingManager::setDriverFactory(VanyxActivatorModeAPPlus, pairingModuleFactory<VanyxAPPlusPairinger>());
  VanyxPairingManager::setDriverFactory(VanyxActivatorModeAP4GGateway, pairingModuleFactory<VanyxAP4GGatewayPairinger>());
  VanyxPairingManager::setDriverFactory(VanyxActivatorModeEZMulti, pairingModuleFactory<VanyxMultiPairinger>());
  VanyxPairingManager::setDriverFactory(VanyxActivatorModeQRCode, pairingModuleFactory<VanyxQRCodePairinger>());
  VanyxPairingManager::setDriverFactory(VanyxActivatorModeWired, pairingModuleFactory<VanyxWiredGatewayPairinger>());
  VanyxPairingManager::setDriverFactory(VanyxActivatorModeELink, pairingModuleFactory<VanyxELinkPairinger>());
  VanyxPairingManager::setDriverFactory(VanyxActivatorModeQRCodeScanned, pairingModuleFactory<VanyxQRCodePairinger>());
  VanyxMultiActivatorService::setDomesticAppCheck(
      [] { return VanyxSDKUtil::isDomesticApp(VanyxSmartSDK::sharedInstance().appKey()); });
}

}  // namespace vanyx
