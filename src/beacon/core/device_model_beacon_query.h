// Lookups of beacon devices among the devices of the current home: by MAC, uuid, quick-beacon node id or
// any predicate. They search the list the device-list provider answers (the beacon manager installs the
// app's list of the current home), or every device of the device cache when there is no such list. A MAC or
// a node id is looked up in an index (the cache's own, or one of the app's list) rather than by a scan.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vanyx {

class VanyxSmartDeviceModel;

// Device type of beacon devices.
inline constexpr uint64_t kVanyxDeviceTypeBeacon = 13;

using VanyxBDeviceList = std::vector<std::shared_ptr<VanyxSmartDeviceModel>>;
// None: the lookups search the device cache.
using VanyxBDeviceListProvider = std::function<std::optional<VanyxBDeviceList>()>;
using VanyxBDevicePredicate = std::function<bool(const VanyxSmartDeviceModel&)>;

// Installs the list every lookup searches (an empty function, or a provider answering none, searches the
// device cache). A provider that answers an empty list hides the device cache from every lookup. Callable
// from any thread; the provider runs on the caller's thread of each lookup.
void vanyxbSetDeviceListProvider(VanyxBDeviceListProvider provider);
// The lookups by MAC and node id answer from an index of the provider's list, asked again when it may have
// changed: after a call here (the app changed what it answers), when the device cache changed, and when a
// look-up finds nothing (the same value again asks no more for a few seconds: a neighbour's beacon costs
// no copy of the list per advert, and a device added to the list is found at once after a call here).
// In-place changes of a listed record's MAC or meta reach the index by themselves.
void vanyxbDeviceListChanged();
// The list the lookups search now.
VanyxBDeviceList vanyxbDevicesOfCurrentHome();

// The devices that match, in list order (an empty list when none does); none for an empty predicate or
// when the list is empty.
std::optional<VanyxBDeviceList> queryWithPredicate(const VanyxBDevicePredicate& predicate);
// The last device whose formattedMac equals `mac` lower-cased (colons in `mac` stay, so only a MAC given
// without colons matches), or null.
std::shared_ptr<VanyxSmartDeviceModel> queryDeviceFromCacheWithMac(std::string_view mac);
// The first device whose uuid equals `uuid`, or null.
std::shared_ptr<VanyxSmartDeviceModel> queryDeviceFromCacheWithUUID(std::string_view uuid);
// Every beacon device (device type 13); none when the list is empty.
std::optional<VanyxBDeviceList> queryAllBeaconDeviceFromCache();
// The first quick-beacon device (beaconVer "2") whose beaconNodeId is `nodeId`; both compared as text, so
// a number in the JSON matches its decimal text. Null for none.
std::shared_ptr<VanyxSmartDeviceModel> queryQucikBeaconDeviceFromNodeId(const std::optional<std::string>& nodeId);
// The node id a quick-beacon device's record carries (its beaconNodeId as text); none for other records.
std::optional<std::string> quickBeaconNodeId(const VanyxSmartDeviceModel& device);

// The record's MAC lower-cased and without colons; none when it has no MAC. Computed from the current MAC
// on every call, so it never goes stale when the MAC changes (the device cache's MAC index keeps the same
// form, updated as MACs change).
std::optional<std::string> formattedMac(const VanyxSmartDeviceModel& device);

}  // namespace vanyx
