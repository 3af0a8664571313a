// The shared device list's answer made whole: which products to ask for, and the device dictionaries
// completed with their product's entries. Pure functions of the cloud's JSON.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDeviceModel;

// The parallel lists of a product request: the first element of each device id adds its product id, device
// id and product version ("1.0.0" when it has none). Elements without a text "devId" or "productId" are
// skipped here and in the merge.
struct VanyxSharedDeviceProductRequest {
  std::vector<std::string> productIds;
  std::vector<std::string> deviceIds;
  std::vector<std::string> productVersions;
};
VanyxSharedDeviceProductRequest vanyxSharedDeviceProductRequest(const Value& devices);

// For each usable element of `devices`, in order and duplicates included: the entries of the first product
// dictionary whose "id" text equals the element's "productId", overlaid by the element's. A device whose
// product is not among `products` is left out. (The product answer holds a product once per device that
// asked for it; merging every copy would enter each device several times.)
Value vanyxMergeSharedDevices(const Value& devices, const Value& products);

// The merged dictionaries as device records (those the mapper refuses are left out).
std::vector<std::shared_ptr<VanyxSmartDeviceModel>> vanyxSharedDeviceRecords(const Value& merged);

}  // namespace vanyx
