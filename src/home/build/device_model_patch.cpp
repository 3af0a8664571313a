#include "home/build/device_model_patch.h"

#include <algorithm>

#include "foundation/never_destroyed.h"
#include "foundation/value_convert.h"

namespace vanyx {

VanyxSmartDeviceModelPatch& VanyxSmartDeviceModelPatch::shareInstance() {
  static NeverDestroyed<VanyxSmartDeviceModelPatch> instance;
  return *instance;
}

void VanyxSmartDeviceModelPatch::addPatcher(std::shared_ptr<VanyxSmartDeviceModelPatcher> patcher) {
  if (!patcher) return;
  std::lock_guard lock(mutex_);
  patchers_.push_back(std::move(patcher));
}

void VanyxSmartDeviceModelPatch::removePatcher(const std::shared_ptr<VanyxSmartDeviceModelPatcher>& patcher) {
  if (!patcher) return;
  std::lock_guard lock(mutex_);
  std::erase(patchers_, patcher);
}

std::vector<std::shared_ptr<VanyxSmartDeviceModelPatcher>> VanyxSmartDeviceModelPatch::patchers() const {
  std::lock_guard lock(mutex_);
  return patchers_;
}

std::vector<std::shared_ptr<VanyxSmartDeviceModel>> VanyxSmartDeviceModelPatch::buildDeviceModelWithDeviceMapList(
    const Value& devices, const Value& products, uint64_t patchType, bool checkProductVer,
    const VanyxDeviceModelPatchCustomBlock& customBlock) {
  return shareInstance()._buildDeviceModelWithDeviceMapList(devices, products, patchType, checkProductVer, customBlock);
}

std::vector<std::shared_ptr<VanyxSmartDeviceModel>> VanyxSmartDeviceModelPatch::_buildDeviceModelWithDeviceMapList(
    const Value& devicesIn, const Value& productsIn, uint64_t patchType, bool checkProductVer,
    const VanyxDeviceModelPatchCustomBlock& customBlock) const {
  const auto list = patchers();
  Value devices = devicesIn.is_array() ? devicesIn : Value::array();
  Value products = productsIn.is_array() ? productsIn : Value::array();
  for (const auto& patcher : list) {
    if (patcher->patchesDeviceMaps()) devices = patcher->patchDeviceModelMapList(std::move(devices), patchType);
    if (patcher->patchesProductMaps()) products = patcher->patchProductModelMapList(std::move(products), patchType);
  }
  if (!devices.is_array() || !products.is_array()) return {};

  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> records;
  for (const Value& device : devices) {
    if (!device.is_object()) continue;
    const Value productId = device.value("productId", Value());
    const Value* match = nullptr;
    for (const Value& product : products) {
      if (!product.is_object() || product.value("id", Value()) != productId || productId.is_null()) continue;
      if (checkProductVer && product.value("productVer", Value()) != device.value("productVer", Value())) continue;
      match = &product;
      break;
    }
    if (!match) continue;
    Value merged = *match;
    for (const auto& [key, value] : device.items()) merged[key] = value;
    if (customBlock) customBlock(device, *match, merged);
    if (auto record = VanyxSmartDeviceModel::modelWithJSON(merged)) records.push_back(std::move(record));
  }
  for (const auto& record : records) {
    for (const auto& patcher : list) patcher->patchDeviceModel(record, patchType);
  }
  return records;
}

}  // namespace vanyx
