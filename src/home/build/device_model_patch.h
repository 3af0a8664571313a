// VanyxSmartDeviceModelPatch: turns the cloud's device and product dictionaries into device records, joining
// each device to its product and letting patchers that the host app registers adjust the dictionaries and
// the records. Every device list of the home build and of the refreshes goes through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "device_model/records/device_model.h"
#include "foundation/never_destroyed.h"
#include "foundation/value.h"

namespace vanyx {

// Patch types: 0 the home build and the local device list, 1 the device-list refresh and sub-device lists.
// Every operation is optional; the defaults leave the input unchanged.
class VanyxSmartDeviceModelPatcher {
 public:
  virtual ~VanyxSmartDeviceModelPatcher() = default;
  // Whether the patcher answers the two list operations (a patcher that does not is not asked).
  virtual bool patchesDeviceMaps() const { return false; }
  virtual bool patchesProductMaps() const { return false; }
  virtual Value patchDeviceModelMapList(Value devices, uint64_t /*patchType*/) { return devices; }
  virtual Value patchProductModelMapList(Value products, uint64_t /*patchType*/) { return products; }
  virtual void patchDeviceModel(const std::shared_ptr<VanyxSmartDeviceModel>& /*model*/, uint64_t /*patchType*/) {}
};

// Called with (device dictionary, product dictionary, merged dictionary being built).
using VanyxDeviceModelPatchCustomBlock = std::function<void(const Value& device, const Value& product, Value& merged)>;

class VanyxSmartDeviceModelPatch {
 public:
  static VanyxSmartDeviceModelPatch& shareInstance();

  // Register patchers before builds run on other threads.
  void addPatcher(std::shared_ptr<VanyxSmartDeviceModelPatcher> patcher);
  void removePatcher(const std::shared_ptr<VanyxSmartDeviceModelPatcher>& patcher);
  std::vector<std::shared_ptr<VanyxSmartDeviceModelPatcher>> patchers() const;

  // Device records for the devices that have a product ("id" equal to the device's "productId", and with
  // `checkProductVer` the same "productVer"); each record is built from the product dictionary overlaid with
  // the device dictionary. Devices without a product are left out. The records are new objects, never the
  // core cache's: the home cache carries their values over into a cached record on its queue.
  static std::vector<std::shared_ptr<VanyxSmartDeviceModel>> buildDeviceModelWithDeviceMapList(
      const Value& devices, const Value& products, uint64_t patchType, bool checkProductVer,
      const VanyxDeviceModelPatchCustomBlock& customBlock = {});

 private:
  friend class NeverDestroyed<VanyxSmartDeviceModelPatch>;
  VanyxSmartDeviceModelPatch() = default;
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> _buildDeviceModelWithDeviceMapList(
      const Value& devices, const Value& products, uint64_t patchType, bool checkProductVer,
      const VanyxDeviceModelPatchCustomBlock& customBlock) const;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<VanyxSmartDeviceModelPatcher>> patchers_;
};

}  // namespace vanyx
