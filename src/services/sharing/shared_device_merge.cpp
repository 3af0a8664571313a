/*
 * Works on both sides of a product request: the first function derives the request from the device
 * list, the caller sends it, and the other two turn devices plus products into records. Request
 * and merge use the same usability test, so a device that was not asked about is not merged
 * either.
 */
#include "services/sharing/shared_device_merge.h"

#include <algorithm>
#include <set>

#include "device/device_service.h"
#include "device_model/records/device_model.h"

namespace vanyx {

namespace {

// The element's text entry, or empty when absent or not a text.
std::string sharedDeviceText(const Value& element, const char* key) {
  // The lookup expects an object; callers test is_object() first. A numeric id counts as empty
  // here, since only text is accepted.
  auto it = element.find(key);
  return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool isUsableSharedDevice(const Value& element) {
  return element.is_object() && !sharedDeviceText(element, "devId").empty() &&
         !sharedDeviceText(element, "productId").empty();
}

}  // namespace

VanyxSharedDeviceProductRequest vanyxSharedDeviceProductRequest(const Value& devices) {
  VanyxSharedDeviceProductRequest request;
  if (!devices.is_array()) return request;
  std::set<std::string> seen;
  for (const auto& element : devices) {
    if (!isUsableSharedDevice(element)) continue;
    const std::string devId = sharedDeviceText(element, "devId");
    // Duplicates are judged by device, not by product. Devices d1/p1, d1/p2 and d2/p1 give
    // productIds [p1, p1] and deviceIds [d1, d2].
    if (!seen.insert(devId).second) continue;
    std::string version = sharedDeviceText(element, "productVer");
    if (version.empty()) version = VanyxDeviceService::kDefaultProductVersion;
    request.productIds.push_back(sharedDeviceText(element, "productId"));
    request.deviceIds.push_back(devId);
    request.productVersions.push_back(std::move(version));
  }
  return request;
}

Value vanyxMergeSharedDevices(const Value& devices, const Value& products) {
  Value merged = Value::array();
  if (!devices.is_array() || !products.is_array()) return merged;
  for (const auto& element : devices) {
    if (!isUsableSharedDevice(element)) continue;
    const std::string productId = sharedDeviceText(element, "productId");
    // The product answer repeats a product once per device that asked for it; one copy completes the device.
    auto product = std::find_if(products.begin(), products.end(), [&](const Value& candidate) {
      return candidate.is_object() && sharedDeviceText(candidate, "id") == productId;
    });
    if (product == products.end()) continue;
    // A copy, because one product may complete several devices.
    Value entry = *product;
    // The device's own entries win: a product named "Lamp" and a device named "Desk" give "Desk",
    // while keys found only in the product, such as its "id", remain.
    entry.update(element);
    merged.push_back(std::move(entry));
  }
  return merged;
}

std::vector<std::shared_ptr<VanyxSmartDeviceModel>> vanyxSharedDeviceRecords(const Value& merged) {
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> records;
  if (!merged.is_array()) return records;
  for (const auto& entry : merged) {
    // Refused entries are skipped, so callers get no null records.
    if (auto record = VanyxSmartDeviceModel::modelWithJSON(entry)) records.push_back(std::move(record));
  }
  return records;
}

}  // namespace vanyx
