#include "ble/frame/data_manager.h"

#include <fmt/format.h>

#include "ble/frame/base_write_notify.h"
#include "ble/frame/subpackage_receiver.h"
#include "ble/core/config_protocol.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

VanyxBLEDataManager& VanyxBLEDataManager::sharedInstance() {
  static NeverDestroyed<VanyxBLEDataManager> shared;
  return *shared;
}

std::string VanyxBLEDataManager::keyOf(const std::string& devId, uint64_t type) {
  return fmt::format("{}_{}", devId, type);
}

void VanyxBLEDataManager::handleNotifyData(const Bytes& data, const VanyxBLEDevicePtr& device, uint64_t type,
                                           const Bytes& ackHeadData, VanyxBLEPackagedCompletion completion) {
  if (!device) return;
  const auto fields = device->fields();
  const std::string key = keyOf(fields.devId.empty() ? fields.uuid : fields.devId, type);
  const auto maxSubpackage = static_cast<uint32_t>(
      std::min<uint64_t>(fields.packetMaxSize(), kVanyxTrsmitrSizedBufferSize));
  VanyxBLESubpackageStep step;
  std::optional<Bytes> whole;
  {
    std::lock_guard lock(mutex_);
    auto& slot = packagingDataDic_[key];
    if (!slot) slot = std::make_unique<Receiving>();
    step = vanyxBLETakeSubpackage(slot->context, slot->collected, data, maxSubpackage, vanyxBLEMaxFrameLength());
    if (!step.accepted() || step.result == VanyxFrameResultDone) {
      if (step.result == VanyxFrameResultDone) whole = std::move(slot->collected);
      packagingDataDic_.erase(key);
    }
  }
  if (!step.accepted()) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "-> {} -> sub package {} -> refused ({})", fields.uuid, type,
               step.result);
    if (completion) completion(std::nullopt);
    return;
  }
  if (auto config = device->configManager()) {
    config->publishCommandWithDeviceInfo(device, type, vanyxBLESubpackageAck(ackHeadData, step), 0, false, nullptr,
                                         nullptr);
  }
  if (whole && completion) completion(*whole);
}

void VanyxBLEDataManager::removeDataWithDevId(const std::string& devId, uint64_t type) {
  std::lock_guard lock(mutex_);
  packagingDataDic_.erase(keyOf(devId, type));
}

void VanyxBLEDataManager::setPackagingDataWithDevId(const std::string& devId, uint64_t type, const Bytes& data) {
  std::lock_guard lock(mutex_);
  auto& slot = packagingDataDic_[keyOf(devId, type)];
  if (!slot) slot = std::make_unique<Receiving>();
  slot->collected = data;
}

Bytes VanyxBLEDataManager::getPackagingDataWithDevId(const std::string& devId, uint64_t type) {
  std::lock_guard lock(mutex_);
  auto& slot = packagingDataDic_[keyOf(devId, type)];
  if (!slot) slot = std::make_unique<Receiving>();
  return slot->collected;
}

void VanyxBLEDataManager::resetForTesting() {
  std::lock_guard lock(mutex_);
  packagingDataDic_.clear();
}

}  // namespace vanyx
