/*
 * Turns raw advertisements into announcements for the SIG mesh managers that are scanning.
 * startSearch clears the per-scan state and starts discovery; each advertisement that passes the
 * predicate goes through handleValidService, which picks either the beacon path or the ordinary
 * one. Both paths drop repeats, build a record and post it as a notification, asking for the
 * scanning managers anew each time. The lists are shared under mutex_, which is released before
 * managers are queried or notifications posted. stopSearch ends discovery only when no manager is
 * still scanning.
 */
#include "mesh/sig_manager/node/smart_sig_mesh_search.h"

#include <algorithm>

#include "ble/platform/agent.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/platform/bluetooth_util.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/notification_center.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/smart_mesh_utils.h"
#include "mesh/sig_manager/ble_mesh_sig_mesh.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "platform/bluetooth/ble_advertisement_data.h"
#include "platform/system/host_app.h"

namespace vanyx {
namespace {

// Used both to route an advertisement and to parse it, so data that counts as provisioning data in
// handleValidService is also long enough for readUnprovisionedServiceData to slice.
constexpr size_t kSearchUnprovisionedDataLength = 16;
constexpr size_t kSearchBeaconUuidLimit = 13;

// The hooks have their own mutex, separate from the scanner's, so they can be installed before or
// during a scan.
struct SearchBeaconHooks {
  std::mutex mutex;
  VanyxSIGMeshBeaconFrameHooks hooks;
};

SearchBeaconHooks& searchBeaconHooks() {
  static NeverDestroyed<SearchBeaconHooks> instance;
  return *instance;
}

// Returns 0 for a character that is not a hex digit, so the flag tests built on it then see no
// bits set.
int searchHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

const BleUuid& searchUuid1827() {
  static const BleUuid uuid = BleUuid::from16(0x1827);
  return uuid;
}

// Decides only whether the 1827 service data is worth inspecting. An advertisement without these
// services is not dropped here; it still reaches one of the two handlers.
bool searchAdvertisesMeshService(const BleAdvertisementData& adv) {
  return adv.advertisesService(BleUuid::from16(0x1827)) || adv.advertisesService(BleUuid::from16(0x1828)) ||
         adv.advertisesService(BleUuid::from16(0x7FDD));
}

// A snapshot taken at the time of the call. The pointers are moved out of the local list only, so
// the registry of managers is unaffected.
std::vector<std::shared_ptr<VanyxSmartSIGMeshManager>> searchScanningManagers() {
  auto all = VanyxSmartBleMeshSIGMesh::getAllSIGMeshManager();
  std::vector<std::shared_ptr<VanyxSmartSIGMeshManager>> scanning;
  for (auto& manager : all)
    if (manager && manager->isScanning()) scanning.push_back(std::move(manager));
  return scanning;
}

// Observers receive the shared record itself under "device", not a copy, next to the plain summary
// in the object.
void searchPost(std::string_view name, Value object, const std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo>& device) {
  Notification notification;
  notification.name = std::string(name);
  notification.object = std::move(object);
  notification.userInfoObjects["device"] = device;
  VanyxSDKNotification::post(std::move(notification));
}

}  // namespace

void VanyxSIGMeshInstallBeaconFrameHooks(VanyxSIGMeshBeaconFrameHooks hooks) {
  auto& h = searchBeaconHooks();
  std::lock_guard lock(h.mutex);
  h.hooks = std::move(hooks);
}

VanyxSmartSIGMeshSearch& VanyxSmartSIGMeshSearch::sharedInstance() {
  static NeverDestroyed<VanyxSmartSIGMeshSearch> instance;
  return *instance;
}

// The length decides which byte is tested. D0 07 04 in 12 bytes matches through byte 2, while a
// 24-byte payload is judged by byte 3 alone. The minimum of three bytes must be checked before any
// indexing.
bool VanyxSmartSIGMeshSearch::isBLEDevice(const Bytes& data) {
  if (data.size() < 3 || data[0] != 0xD0 || data[1] != 0x07) return false;
  if (data.size() == 24) return data[3] == 0x03;
  if (data.size() == 22 || data.size() == 12) return data[2] == 0x00 || data[2] == 0x04 || data[2] == 0x05;
  return false;
}

// Layout: bytes 0-5 MAC, 6-7 type, 8-15 product id as text. Example: type bytes 45 20 give "4520",
// so the digits are 4, 5 and 2; deviceType is 4 & 3 = 0 and productType is 2. Bit 4 of the first
// digit would select activator 1 if the MAC test passes, but the odd second digit makes it 2.
std::optional<VanyxSIGMeshUnprovisionedAdvert> VanyxSmartSIGMeshSearch::readUnprovisionedServiceData(
    const Bytes& serviceData) {
  if (serviceData.size() < kSearchUnprovisionedDataLength) return std::nullopt;
  VanyxSIGMeshUnprovisionedAdvert advert;
  advert.mac = vanyxsdk_hexString(Bytes(serviceData.begin(), serviceData.begin() + 6));
  advert.type = vanyxsdk_hexString(Bytes(serviceData.begin() + 6, serviceData.begin() + 8));
  std::transform(advert.mac.begin(), advert.mac.end(), advert.mac.begin(), [](unsigned char c) { return std::tolower(c); });
  std::transform(advert.type.begin(), advert.type.end(), advert.type.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  const std::string product(serviceData.begin() + 8, serviceData.begin() + 16);
  const int d0 = searchHexDigit(advert.type[0]);
  const int d1 = searchHexDigit(advert.type[1]);
  const int d2 = searchHexDigit(advert.type[2]);
  advert.deviceType = d0 & 3;
  advert.productType = d2;
  advert.productId = VanyxSmartMeshUtils::containConfusionString(product) ? std::string() : product;
  if ((d0 & 4) && VanyxSmartMeshUtils::isVanyxDeviceByMac(advert.mac)) advert.activatorType = 1;
  // Must stay after the previous test: when both conditions hold, type 2 overrides type 1.
  if (d1 & 1) advert.activatorType = 2;
  return advert;
}

Value VanyxSmartSIGMeshSearch::summaryOfDevice(const VanyxSmartSIGMeshDiscoverDeviceInfo& device) {
  // A record without a peripheral yields an empty "uuid". The quick frame is left out, so
  // observers that need it must take the record from userInfoObjects.
  return Value{{"uuid", device.peripheral ? device.peripheral->UUIDString() : std::string()},
               {"mac", device.mac},
               {"type", device.type},
               {"productId", device.productId},
               {"nodeId", device.nodeId},
               {"provisionType", device.provisionType},
               {"activatorType", device.activatorType}};
}

std::shared_ptr<VanyxBLEAgent> VanyxSmartSIGMeshSearch::agent() {
  std::lock_guard lock(mutex_);
  // A null result is not remembered, so the next call asks the hub again. The hub is called with
  // mutex_ held and must not call back into this scanner.
  if (!agent_) agent_ = VanyxBLEAgentHub::hub().getAgentWithAgentKey(kVanyxSIGMeshAgentKey);
  return agent_;
}

void VanyxSmartSIGMeshSearch::startSearch() {
  // agent() locks mutex_ itself, so it has to be called before the block below. Without an agent
  // the lists and the scanning flag stay as they were.
  auto scanner = agent();
  if (!scanner) return;
  scanner->stopDiscovering();
  {
    std::lock_guard lock(mutex_);
    // Emptying the duplicate lists lets devices already announced in an earlier scan be announced
    // again.
    searchedDevices_.clear();
    searchedDevicesAdv_.clear();
    searchedUnActiveDeviceMac_.clear();
    searchedUnActiveNormalMac_.clear();
    searchedBeaconDeviceInfo_.clear();
    scannedBeaconMeshCount_ = 0;
    scanning_ = true;
  }
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "[SIGMESH-SEARCH]: --- start scan sig mesh device ---");
  std::optional<BleScanOptions> options;
  if (vanyxsdk_hostDeclaresBackgroundMode("bluetooth-central")) options = BleScanOptions{.allowDuplicates = false};
  scanner->discoverServiceUUID(
      std::vector<std::string>{}, options,
      [](const BleAdvertisementData& advertisement, int) {
        // Missing manufacturer data becomes an empty value, which isBLEDevice rejects, so such
        // advertisements are kept.
        return !isBLEDevice(advertisement.manufacturerData.value_or(Bytes{}));
      },
      [](const std::shared_ptr<VanyxBLEPeripheral>& peripheral, const std::optional<VanyxError>&) {
        if (peripheral) sharedInstance().handleValidService(peripheral);
      });
}

void VanyxSmartSIGMeshSearch::stopSearch() {
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "[SIGMESH-SEARCH]: -- sig mesh stop scan --");
  // Counts every manager that still reports scanning, including the one asking to stop, so that
  // manager must clear its own state first.
  const bool another = !searchScanningManagers().empty();
  std::shared_ptr<VanyxBLEAgent> scanner;
  {
    std::lock_guard lock(mutex_);
    scanning_ = false;
    // Reads the field instead of calling agent(), so stopping before any start does not fetch an
    // agent.
    scanner = agent_;
  }
  if (another || !scanner) return;
  scanner->stopDiscovering();
}

bool VanyxSmartSIGMeshSearch::scanning() const {
  std::lock_guard lock(mutex_);
  return scanning_;
}

// Provisioning data takes precedence over a beacon frame: with a decoded frame and 16 bytes of
// 1827 data the ordinary path runs, with 15 bytes the beacon path does.
void VanyxSmartSIGMeshSearch::handleValidService(const std::shared_ptr<VanyxBLEPeripheral>& peripheral) {
  const auto adv = peripheral->advertisingData().value_or(BleAdvertisementData{});
  bool provisioningData = false;
  if (searchAdvertisesMeshService(adv)) {
    const Bytes* data = adv.serviceDataFor(searchUuid1827());
    provisioningData = data && data->size() >= kSearchUnprovisionedDataLength;
  }
  VanyxSIGMeshBeaconFrameHooks hooks;
  {
    auto& h = searchBeaconHooks();
    std::lock_guard lock(h.mutex);
    // Copied so that the hooks run without the lock held.
    hooks = h.hooks;
  }
  std::shared_ptr<VanyxMeshBeaconAdverstingQuickFrame> frame;
  if (hooks.validateQuickBeaconformatData && hooks.frameWithAdverstingData &&
      hooks.validateQuickBeaconformatData(adv.toDictionary())) {
    std::vector<std::string> uuids;
    for (const auto& uuid : adv.serviceUuids) {
      if (uuids.size() == kSearchBeaconUuidLimit) break;
      uuids.push_back(uuid.uuidString());
    }
    frame = hooks.frameWithAdverstingData(uuids);
  }
  if (frame && !provisioningData) {
    handleDiscoveryMeshBeacon(peripheral, frame);
  } else {
    handleDiscoveredDevice(peripheral);
  }
}

void VanyxSmartSIGMeshSearch::handleDiscoveryMeshBeacon(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                                        const std::shared_ptr<VanyxMeshBeaconAdverstingQuickFrame>& frame) {
  // Other frame types end here; they are not passed on to handleDiscoveredDevice.
  if (frame->type != 1) return;
  auto record = std::make_shared<VanyxSmartSIGMeshDiscoverDeviceInfo>();
  {
    std::lock_guard lock(mutex_);
    // Duplicates are recognised by the MAC in the frame, not by the peripheral's identifier, so
    // each MAC is recorded once per scan.
    if (std::find(searchedUnActiveDeviceMac_.begin(), searchedUnActiveDeviceMac_.end(), frame->mac) !=
        searchedUnActiveDeviceMac_.end())
      return;
    searchedUnActiveDeviceMac_.push_back(frame->mac);
    record->quickFrame = frame;
    record->activatorType = 2;
    record->mac = frame->mac;
    record->productId = frame->pid.value_or("");
    record->peripheral = peripheral;
    ++scannedBeaconMeshCount_;
    searchedBeaconDeviceInfo_.push_back(record);
  }
  // Runs after the lock is released, because an observer may call a getter that takes the same
  // non-recursive mutex.
  for (const auto& manager : searchScanningManagers())
    searchPost(kVanyxSearchedNewBeaconMeshDevice,
               Value{{"meshId", manager->meshId()}, {"device", summaryOfDevice(*record)}}, record);
}

// Runs on the main queue, where the agent delivers: the managers' mesh state is read there too.
void VanyxSmartSIGMeshSearch::handleDiscoveredDevice(const std::shared_ptr<VanyxBLEPeripheral>& peripheral) {
  const auto adv = peripheral->advertisingData().value_or(BleAdvertisementData{});
  const Bytes manufacturer = adv.manufacturerData.value_or(Bytes{});
  const std::string identifier = peripheral->UUIDString();
  {
    std::lock_guard lock(mutex_);
    // A known peripheral passes again only when its manufacturer data differs from the stored
    // value: A, A, B is handled twice. Once announced as new, it is dropped whatever it sends.
    if (searchedDevices_.count(identifier)) {
      const auto stored = searchedDevicesAdv_.find(identifier);
      const Bytes previous = stored == searchedDevicesAdv_.end() ? Bytes{} : stored->second;
      if (previous == manufacturer) return;
    }
    if (std::find(searchedUnActiveNormalMac_.begin(), searchedUnActiveNormalMac_.end(), identifier) !=
        searchedUnActiveNormalMac_.end())
      return;
    // Empty data is not stored, so the last non-empty value remains the one compared against.
    if (!manufacturer.empty()) searchedDevicesAdv_[identifier] = manufacturer;
    searchedDevices_[identifier] = peripheral;
  }
  const Value dictionary = VanyxBluetoothUtil::storedFormOfAdvertisement(adv);
  const Bytes* serviceData = adv.serviceDataFor(searchUuid1827());
  const auto unprovisioned = serviceData ? readUnprovisionedServiceData(*serviceData) : std::nullopt;
  // Each manager classifies the advertisement against its own mesh, so one peripheral can be a
  // proxy for one and unknown to another. The record is made inside the loop to keep node ids
  // apart.
  for (const auto& manager : searchScanningManagers()) {
    std::string nodeId;
    const uint32_t kind =
        manager->meshState()->SIGMeshFilter(dictionary, peripheral->RSSI(), &nodeId, manager->nodeIds());
    auto record = std::make_shared<VanyxSmartSIGMeshDiscoverDeviceInfo>();
    // Proxy nodes are not added to searchedUnActiveNormalMac_, so changed manufacturer data can
    // announce them again. Their record has no MAC or product id.
    if (kind == 2 || kind == 3) {
      record->peripheral = peripheral;
      record->provisionType = kind;
      record->nodeId = nodeId;
      searchPost(kVanyxSearchedProxyedSIGMeshDevice,
                 Value{{"meshId", manager->meshId()}, {"device", summaryOfDevice(*record)}}, record);
      continue;
    }
    // An unprovisioned advert without the device's 16-byte UUID names no device to pair: not announced.
    if (kind != 1 || !unprovisioned) continue;
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "[SIGMESH-SEARCH]:  mac: {}, type: {}, pid: {} --- uuid: {}",
               unprovisioned->mac, unprovisioned->type, unprovisioned->productId, identifier);
    record->mac = unprovisioned->mac;
    record->type = unprovisioned->type;
    record->deviceType = unprovisioned->deviceType;
    record->productType = unprovisioned->productType;
    record->productId = unprovisioned->productId;
    record->peripheral = peripheral;
    record->provisionType = 1;
    record->activatorType = unprovisioned->activatorType;
    // Beacon-mesh devices are announced through their frame.
    if (record->activatorType == 2) continue;
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "[Beacon Mesh]: Scaned Quick Mesh Advertise: {}", record->mac);
    {
      std::lock_guard lock(mutex_);
      // Several managers can reach this point for one advertisement; the check keeps the
      // identifier listed once, while each of them still causes a post.
      if (std::find(searchedUnActiveNormalMac_.begin(), searchedUnActiveNormalMac_.end(), identifier) ==
          searchedUnActiveNormalMac_.end())
        searchedUnActiveNormalMac_.push_back(identifier);
    }
    searchPost(kVanyxSearchedNewSIGMeshDevice, summaryOfDevice(*record), record);
  }
}

int64_t VanyxSmartSIGMeshSearch::scannedBeaconMeshCount() const {
  std::lock_guard lock(mutex_);
  return scannedBeaconMeshCount_;
}

std::vector<std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo>> VanyxSmartSIGMeshSearch::searchedBeaconDeviceInfo()
    const {
  std::lock_guard lock(mutex_);
  // Copies the list, but the records in it are shared with the scanner and with notification
  // observers.
  return searchedBeaconDeviceInfo_;
}

void VanyxSmartSIGMeshSearch::resetForTesting() {
  std::lock_guard lock(mutex_);
  // Forgets the agent without stopping its discovery; installed beacon hooks also stay in place.
  agent_.reset();
  searchedDevices_.clear();
  searchedDevicesAdv_.clear();
  searchedUnActiveNormalMac_.clear();
  searchedUnActiveDeviceMac_.clear();
  scanning_ = false;
  scannedBeaconMeshCount_ = 0;
  searchedBeaconDeviceInfo_.clear();
}

}  // namespace vanyx
