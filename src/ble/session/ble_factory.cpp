#include "ble/session/ble_factory.h"

#include "ble/frame/classic_dual_mode_new_write_notify.h"
#include "ble/frame/classic_new_cryptology.h"
#include "ble/frame/classic_new_write_notify.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/frame/secret_new_cryptology.h"
#include "ble/frame/secret_new_write_notify.h"
#include "ble/session/base_new_config.h"
#include "ble/session/classic_dual_mode_new_config.h"
#include "ble/session/classic_new_config.h"
#include "ble/core/active_protocols.h"
#include "ble/session/pairing/classic_dual_mode_new_active.h"
#include "ble/session/pairing/classic_new_active.h"
#include "ble/session/pairing/comm_rod_active.h"
#include "ble/session/pairing/plus_new_active.h"
#include "ble/session/pairing/secret_dual_mode_new_active.h"
#include "ble/session/pairing/secret_new_active.h"
#include "ble/session/pairing/secret_zigbee_new_active.h"
#include "ble/session/plus_new_config.h"
#include "ble/session/secret_new_config.h"

namespace vanyx {

VanyxBLEGeneration VanyxBLEFactory::generationOfType(int64_t bleType) {
  switch (bleType) {
    case VanyxBLETypeClassic: return VanyxBLEGeneration::Classic;
    case VanyxBLETypePlus: return VanyxBLEGeneration::Plus;
    case VanyxBLETypeClassicDualMode: return VanyxBLEGeneration::ClassicDualMode;
    case VanyxBLETypeSecurityDualMode6:
    case VanyxBLETypeSecurityDualMode7:
    case VanyxBLETypeSecurityDualMode9:
    case VanyxBLETypeSecurityDualMode11: return VanyxBLEGeneration::SecretDualMode;
    case VanyxBLETypeSecurityZigbee: return VanyxBLEGeneration::SecretZigbee;
    default: return VanyxBLEGeneration::Secret;
  }
}

std::shared_ptr<VanyxBLEActiveProtocol> VanyxBLEFactory::fetchActiveWithType(int64_t bleType) {
  switch (generationOfType(bleType)) {
    case VanyxBLEGeneration::Secret: return VanyxBLESecretNewActive::create();
    case VanyxBLEGeneration::Classic: return VanyxBLEClassicNewActive::create();
    case VanyxBLEGeneration::Plus: return VanyxBLEPlusNewActive::create();
    case VanyxBLEGeneration::ClassicDualMode: return VanyxBLEClassicDualModeNewActive::create();
    case VanyxBLEGeneration::SecretDualMode: return VanyxBLESecretDualModeNewActive::create();
    case VanyxBLEGeneration::SecretZigbee: return VanyxBLESecretZigbeeNewActive::create();
  }
  return nullptr;
}

std::shared_ptr<VanyxBLEConfigProtocol> VanyxBLEFactory::fetchConfigWithType(int64_t bleType) {
  switch (generationOfType(bleType)) {
    case VanyxBLEGeneration::Classic: return VanyxBLEClassicNewConfig::create();
    case VanyxBLEGeneration::Plus: return VanyxBLEPlusNewConfig::create();
    case VanyxBLEGeneration::ClassicDualMode: return VanyxBLEClassicDualModeNewConfig::create();
    case VanyxBLEGeneration::SecretDualMode: return VanyxBLESecretDualModeNewConfig::create();
    case VanyxBLEGeneration::SecretZigbee: return VanyxBLESecretZigbeeNewConfig::create();
    default: return VanyxBLESecretNewConfig::create();
  }
}

std::shared_ptr<VanyxBLECryptologyProtcol> VanyxBLEFactory::fetchCYWithType(int64_t bleType) {
  switch (generationOfType(bleType)) {
    case VanyxBLEGeneration::Classic:
    case VanyxBLEGeneration::ClassicDualMode: return std::make_shared<VanyxBLEClassicNewCryptology>();
    case VanyxBLEGeneration::Plus: return std::make_shared<VanyxBLEPlusNewCryptology>();
    default: return std::make_shared<VanyxBLESecretNewCryptology>();
  }
}

std::shared_ptr<VanyxBLEWriteNotifyProtocol> VanyxBLEFactory::fetchWNWithType(int64_t bleType) {
  switch (generationOfType(bleType)) {
    case VanyxBLEGeneration::Classic: return VanyxBLEClassicNewWriteNotify::create();
    case VanyxBLEGeneration::Plus: return VanyxBLEPlusNewWriteNotify::create();
    case VanyxBLEGeneration::ClassicDualMode: return VanyxBLEClassicDualModeNewWriteNotify::create();
    default: return VanyxBLESecretNewWriteNotify::create();
  }
}

void VanyxBLEFactory::distributionMgr(const VanyxBLEDevicePtr& device) {
  if (!device) return;
  const auto fields = device->fields();
  const int64_t bleType = fields.advModel ? fields.advModel->bleType : 0;
  device->setActiveManager(fetchActiveWithType(bleType));
  auto config = fetchConfigWithType(bleType);
  config->setDeviceInfo(device);
  device->setConfigManager(config);
  // Devices identified by MAC can be activated locally, without the cloud.
  if (fields.IDType == 1 || (fields.advModel && fields.advModel->IDType == 1)) {
    device->setLocalActiveMgr(VanyxBLECommRodActive::create());
  }
  config->setCryptologyManager(fetchCYWithType(bleType));
  auto layer = fetchWNWithType(bleType);
  if (auto secret = std::dynamic_pointer_cast<VanyxBLESecretNewWriteNotify>(layer)) secret->setLinkDevice(device);
  layer->setDelegate(std::dynamic_pointer_cast<VanyxBLEWriteNotifyDelegate>(config));
  config->setWriteNotifyManager(std::move(layer));
}

}  // namespace vanyx
