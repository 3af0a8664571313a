#include "ble/session/device_info.h"

#include "ble/frame/scan/ble_adv_model.h"
#include "ble/frame/scan/dev_info_interpreter.h"
#include "ble/session/event_connect_helper.h"
#include "ble/platform/ble_peripheral.h"
#include "foundation/clock.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

namespace {
constexpr uint32_t kDeviceInfoPlugPlayTypeA = 7;
constexpr uint32_t kDeviceInfoPlugPlayTypeB = 11;

std::shared_ptr<VanyxBLEAdvModel> deviceInfoAdvModelOf(const std::shared_ptr<VanyxBLEPeripheral>& peripheral) {
  if (!peripheral) return nullptr;
  auto advertisement = peripheral->advertisingData();
  return advertisement ? VanyxBLEDevInfoInterpreter::getBLEDeviceBroadcastInfo(*advertisement) : nullptr;
}
}  // namespace

VanyxBLEDeviceInfo::VanyxBLEDeviceInfo() {
  fields_.activeTime = Clock::wallSecondsSince1970();
}

std::shared_ptr<VanyxBLEDeviceInfo> VanyxBLEDeviceInfo::initWithBLEPeripheral(
    const std::shared_ptr<VanyxBLEPeripheral>& peripheral, const std::shared_ptr<VanyxBLEAgent>& agent) {
  std::shared_ptr<VanyxBLEDeviceInfo> device(new VanyxBLEDeviceInfo());
  device->fields_.agent = agent;
  device->fields_.state = VanyxBLEDeviceStateKnown;
  device->handlePeripheral(peripheral);
  return device;
}

std::shared_ptr<VanyxBLEDeviceInfo> VanyxBLEDeviceInfo::initWithUUID(const std::string& uuid, const std::string& mac) {
  std::shared_ptr<VanyxBLEDeviceInfo> device(new VanyxBLEDeviceInfo());
  device->fields_.uuid = uuid;
  device->fields_.mac = mac;
  return device;
}

std::optional<std::string> VanyxBLEDeviceInfo::getDeviceUUIDWithPeripheral(
    const std::shared_ptr<VanyxBLEPeripheral>& peripheral) {
  auto model = deviceInfoAdvModelOf(peripheral);
  return model ? model->uuid : std::nullopt;
}

bool VanyxBLEDeviceInfo::getDeviceIsActiveWithPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral) {
  auto model = deviceInfoAdvModelOf(peripheral);
  return model && model->isActive;
}

void VanyxBLEDeviceInfo::handlePeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral) {
  auto model = deviceInfoAdvModelOf(peripheral);
  if (!model) model = std::make_shared<VanyxBLEAdvModel>();
  const std::string uuid = model->uuid.value_or("");
  if (!uuid.empty() && peripheral) {
    VanyxBleEventConnectHelper::sharedInstance().updateFoundWithUUID(uuid, peripheral->UUIDString());
  }
  auto advertisement = peripheral ? peripheral->advertisingData() : std::nullopt;
  const bool multiUser = advertisement && VanyxBLEDevInfoInterpreter::deviceSupportMultiUser(*advertisement);
  std::lock_guard lock(mutex_);
  fields_.peripheral = peripheral;
  fields_.advModel = model;
  fields_.uuid = uuid;
  fields_.IDType = model->IDType;
  fields_.mac = model->IDType == VanyxBLEIDTypeMAC ? model->mac.value_or("") : std::string();
  fields_.isRoaming = model->isRoaming;
  if (!model->isActive) fields_.pid = model->productId.value_or("");
  fields_.bleProtocolV = model->bleProtocolV;
  fields_.isBLEChannelFirst = true;
  if (model->bleType == kDeviceInfoPlugPlayTypeA || model->bleType == kDeviceInfoPlugPlayTypeB) {
    fields_.isSupportPlugPlay = true;
  }
  fields_.businessType = multiUser ? 1 : 0;
  if (multiUser) fields_.pid = model->productId.value_or("");
  fields_.isSupportV2Secret = model->isSupportV2Secret;
  fields_.isExecutedV2Secret = model->isExecutedV2Secret;
  VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "devuuid {} isBLEChannelFirst YES isSupportPlugPlay {}", uuid,
             fields_.isSupportPlugPlay ? "YES" : "NO");
}

void VanyxBLEDeviceInfo::updateActiveEvent() {
  const double now = Clock::wallSecondsSince1970();
  std::lock_guard lock(mutex_);
  fields_.activeTime = now;
}

std::shared_ptr<const VanyxBLESchemaDict> VanyxBLEDeviceInfo::schemaDictOf(const Value& schema) {
  auto dict = std::make_shared<VanyxBLESchemaDict>();
  std::optional<Value> parsed = schema;
  if (schema.is_string()) parsed = vanyxsdk_objectFromJSONString(schema.get<std::string>());
  if (!parsed || !parsed->is_array()) return dict;
  for (const auto& entry : *parsed) {
    if (!entry.is_object()) continue;
    auto model = VanyxBLESchemaModel::fromJson(entry);
    if (model.dpId.empty()) continue;
    (*dict)[model.dpId] = std::move(model);
  }
  return dict;
}

void VanyxBLEDeviceInfo::configSchemaDict(const Value& schema) {
  auto dict = schemaDictOf(schema);
  std::lock_guard lock(mutex_);
  fields_.schemaDict = std::move(dict);
}

void VanyxBLEDeviceInfo::configFittingSchemaDict(const Value& schema) {
  auto dict = schemaDictOf(schema);
  std::lock_guard lock(mutex_);
  fields_.fittingSchemaDict = std::move(dict);
}

VanyxBLEDeviceFields VanyxBLEDeviceInfo::fields() const {
  std::lock_guard lock(mutex_);
  return fields_;
}

void VanyxBLEDeviceInfo::updateFields(const std::function<void(VanyxBLEDeviceFields&)>& change) {
  std::lock_guard lock(mutex_);
  change(fields_);
}

std::shared_ptr<VanyxBLEActiveProtocol> VanyxBLEDeviceInfo::activeManager() const {
  std::lock_guard lock(mutex_);
  return activeManager_;
}
void VanyxBLEDeviceInfo::setActiveManager(std::shared_ptr<VanyxBLEActiveProtocol> manager) {
  std::lock_guard lock(mutex_);
  activeManager_ = std::move(manager);
}
std::shared_ptr<VanyxBLEConfigProtocol> VanyxBLEDeviceInfo::configManager() const {
  std::lock_guard lock(mutex_);
  return configManager_;
}
void VanyxBLEDeviceInfo::setConfigManager(std::shared_ptr<VanyxBLEConfigProtocol> manager) {
  std::lock_guard lock(mutex_);
  configManager_ = std::move(manager);
}
std::shared_ptr<VanyxBLEActiveProtocol> VanyxBLEDeviceInfo::localActiveMgr() const {
  std::lock_guard lock(mutex_);
  return localActiveMgr_;
}
void VanyxBLEDeviceInfo::setLocalActiveMgr(std::shared_ptr<VanyxBLEActiveProtocol> manager) {
  std::lock_guard lock(mutex_);
  localActiveMgr_ = std::move(manager);
}

}  // namespace vanyx
