#include "beacon/core/device_model_beacon_query.h"

#include <mutex>

#include "beacon/core/device_list_index.h"
#include "beacon/core/device_meta_object.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/never_destroyed.h"
#include "foundation/text_util.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

struct BeaconQueryProvider {
  std::mutex mutex;
  VanyxBDeviceListProvider provider;
};

BeaconQueryProvider& beaconQueryProvider() {
  static NeverDestroyed<BeaconQueryProvider> instance;
  return *instance;
}

}  // namespace

void vanyxbSetDeviceListProvider(VanyxBDeviceListProvider provider) {
  const bool withdrawn = !provider;
  {
    auto& holder = beaconQueryProvider();
    std::lock_guard lock(holder.mutex);
    holder.provider = std::move(provider);
  }
  if (withdrawn) {
    VanyxBDeviceListIndex::shared().listWithdrawn();
  } else {
    vanyxbDeviceListChanged();
  }
}

void vanyxbDeviceListChanged() { VanyxBDeviceListIndex::shared().listChanged(); }

namespace {

// The list the provider answers; none when the lookups search the device cache.
std::optional<VanyxBDeviceList> providedDeviceList() {
  VanyxBDeviceListProvider provider;
  {
    auto& holder = beaconQueryProvider();
    std::lock_guard lock(holder.mutex);
    provider = holder.provider;
  }
  if (!provider) return std::nullopt;
  return provider();
}

}  // namespace

VanyxBDeviceList vanyxbDevicesOfCurrentHome() {
  if (auto list = providedDeviceList()) return std::move(*list);
  return VanyxCoreCacheService::sharedInstance().getAllDeviceList();
}

std::optional<VanyxBDeviceList> queryWithPredicate(const VanyxBDevicePredicate& predicate) {
  if (!predicate) return std::nullopt;
  VanyxBDeviceList devices = vanyxbDevicesOfCurrentHome();
  if (devices.empty()) return std::nullopt;
  VanyxBDeviceList out;
  for (auto& device : devices) {
    if (device && predicate(*device)) out.push_back(std::move(device));
  }
  return out;
}

std::optional<std::string> formattedMac(const VanyxSmartDeviceModel& device) {
  return vanyxsdk_matchingMac(device.mac());
}

std::shared_ptr<VanyxSmartDeviceModel> queryDeviceFromCacheWithMac(std::string_view mac) {
  const std::string wanted = vanyxsdk_asciiLower(mac);
  if (wanted.empty()) return nullptr;
  // Every answer advert looks its device up here: the device cache, or the app's list, answers from an
  // index of MACs.
  return VanyxBDeviceListIndex::shared().find(VanyxBDeviceListIndex::Key::mac, wanted, &providedDeviceList, [&] {
    return VanyxCoreCacheService::sharedInstance().getDeviceWithMatchingMac(wanted);
  });
}

std::shared_ptr<VanyxSmartDeviceModel> queryDeviceFromCacheWithUUID(std::string_view uuid) {
  auto found = queryWithPredicate([uuid](const VanyxSmartDeviceModel& device) { return device.uuid() == uuid; });
  if (!found || found->empty()) return nullptr;
  return found->front();
}

std::optional<VanyxBDeviceList> queryAllBeaconDeviceFromCache() {
  return queryWithPredicate(
      [](const VanyxSmartDeviceModel& device) { return device.deviceType() == kVanyxDeviceTypeBeacon; });
}

std::optional<std::string> quickBeaconNodeId(const VanyxSmartDeviceModel& device) {
  auto meta = getMetaObject(device);
  if (!meta || !meta->beaconData() || !meta->isBeaconVer2()) return std::nullopt;
  const Value& node = meta->beaconData()->beaconNodeId();
  // Compared as text, as beaconVer is: a node id the JSON gives as a number matches its decimal text.
  if (!node.is_string() && !node.is_number()) return std::nullopt;
  std::string text = vanyxsdk_toString(node);
  if (text.empty()) return std::nullopt;
  return text;
}

std::shared_ptr<VanyxSmartDeviceModel> queryQucikBeaconDeviceFromNodeId(const std::optional<std::string>& nodeId) {
  if (!nodeId || nodeId->empty()) return nullptr;
  // Every quick-beacon advert looks its device up here: an index of node ids, each record's meta read once.
  return VanyxBDeviceListIndex::shared().find(VanyxBDeviceListIndex::Key::quickNode, *nodeId, &providedDeviceList,
                                              [&] {
                                                VanyxBDeviceListIndex::installCacheKeys();
                                                return VanyxCoreCacheService::sharedInstance().getDeviceWithBeaconKey(
                                                    *nodeId);
                                              });
}

}  // namespace vanyx
