// The manager's pairing start: the phone's source address in the mesh, the encrypted proxy advert that
// announces the phone to beacon-mesh devices, and the order in which the pairing front gets the devices to
// pair (beacon-mesh devices first, then quick and standard ones, never both kinds at once).
#include <algorithm>

#include "foundation/crypto/aes.h"
#include "foundation/crypto/crc.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/random.h"
#include "foundation/user_default.h"
#include "foundation/value_convert.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig_manager/node/smart_sig_mesh_search.h"
#include "mesh/sig_manager/sig_mesh_object_hooks.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"

namespace vanyx {

namespace {

constexpr int kSigPairingAddressAttempts = 5;
constexpr auto kSigPairingBeaconPrepareDelay = std::chrono::milliseconds(500);
constexpr size_t kSigPairingBeaconPrepareMax = 5;

Bytes sigPairingAddressBytes(uint32_t address) {
  return Bytes{static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address & 0xFF)};
}

}  // namespace

// ---- The phone's source address ---------------------------------------------------------------------------

std::optional<uint32_t> VanyxSmartSIGMeshManager::storedSourceAddress(const std::string& meshId) {
  if (meshId.empty()) return std::nullopt;
  const Value stored = VanyxSDKUserDefault::vanyxsdk_getUserDefault(meshId);
  const int64_t value = stored.is_number() ? vanyxsdk_toInt(stored) : 0;
  // 0 is what an unset entry reads as: it names no address.
  if (value <= 0 || value > 0x7FFF) return std::nullopt;
  return static_cast<uint32_t>(value);
}

void VanyxSmartSIGMeshManager::useSourceAddress(const std::string& meshId, uint32_t address) {
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(static_cast<int64_t>(address)), meshId);
  meshState_->setSourceAddress(sigPairingAddressBytes(address));
}

void VanyxSmartSIGMeshManager::configSigMeshAddress() {
  // The address belongs to the mesh the app gave: without its mesh object there is nothing to look up.
  auto object = sigMesh();
  auto model = object ? vanyxSIGMeshObjects()->meshModel(*object) : nullptr;
  const std::string mesh = model ? model->meshId() : std::string();
  if (mesh.empty()) return;
  if (auto stored = storedSourceAddress(mesh)) {
    meshState_->setSourceAddress(sigPairingAddressBytes(*stored));
    return;
  }
  requestSourceAddress(mesh, 1);
}

void VanyxSmartSIGMeshManager::requestSourceAddress(const std::string& meshId, int attempt) {
  auto mesh = sigMesh();
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  auto fallback = [weak, meshId](const VanyxError& error) {
    auto self = weak.lock();
    if (!self) return;
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "source address not allocated ({}): a random one is used", error.code);
    const auto inUse = self->nodeIds();
    uint32_t address = 0;
    do {
      address = (vanyxsdk_randomUInt32() & 0x0FFF) | 0x6000;
    } while (std::find(inUse.begin(), inUse.end(), sigPairingAddressBytes(address)) != inUse.end());
    self->useSourceAddress(meshId, address);
  };
  if (!mesh) return;
  vanyxSIGMeshObjects()->sourceAddress(
      *mesh,       [weak, meshId, attempt, fallback](const Value& result) {
        auto self = weak.lock();
        if (!self) return;
        const int64_t value = result.is_number() ? vanyxsdk_toInt(result) : 0;
        // Only a unicast address can be the phone's own.
        if (value < 1 || value > 0x7FFF) {
          fallback(VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorResponseInvalid, "not unicast"));
          return;
        }
        const auto address = static_cast<uint32_t>(value);
        const auto inUse = self->nodeIds();
        if (std::find(inUse.begin(), inUse.end(), sigPairingAddressBytes(address)) != inUse.end()) {
          // A node of the mesh already has it: ask again, a bounded number of times.
          if (attempt >= kSigPairingAddressAttempts) {
            fallback(VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorResponseInvalid,
                                                                  "mesh device response invalid"));
            return;
          }
          self->requestSourceAddress(meshId, attempt + 1);
          return;
        }
        self->useSourceAddress(meshId, address);
      },
      fallback);
}

// ---- The proxy advert -------------------------------------------------------------------------------------

std::optional<Bytes> VanyxSmartSIGMeshManager::encryptAESCFBWithData(const Bytes& data, const Bytes& key,
                                                                     const Bytes& iv) {
  auto out = vanyxsdk_encryptAESCFBWithKey(data, key, iv);
  if (!out) VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "proxy advert: the cipher failed");
  return out;
}

std::optional<Bytes> VanyxSmartSIGMeshManager::proxyAdvertData() const {
  const Bytes source = meshState_->sourceAddress();
  auto seq = meshState_->seq();
  Bytes plain;
  plain.push_back(0x00);
  Bytes address = source;
  address.resize(2, 0x00);
  plain.insert(plain.end(), address.begin(), address.end());
  Bytes counter = seq ? seq->beaconProxyequenceData() : Bytes(4, 0x00);
  counter.resize(4, 0x00);
  plain.insert(plain.end(), counter.begin(), counter.end());
  plain.push_back(0x00);
  plain.push_back(0x1E);
  plain.insert(plain.end(), 9, 0x00);
  plain.push_back(vanyxsdk_crc8Smbus(plain));
  const auto keys = meshState_->appKeys();
  const Bytes appKey = keys.empty() ? Bytes{} : keys.begin()->second;
  auto sealed = encryptAESCFBWithData(plain, meshState_->netKey(), appKey);
  // Without the sealed block the advert would announce a bare header: nothing is sent instead.
  if (!sealed || sealed->size() != plain.size()) return std::nullopt;
  Bytes advert{0x70, 0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA};
  advert.insert(advert.end(), sealed->begin(), sealed->end());
  return advert;
}

void VanyxSmartSIGMeshManager::advertiseProxy() {
  auto advert = proxyAdvertData();
  if (!advert) return;
  if (auto advertiser = advertiseManager()) advertiser->sendData(*advert);
}

void VanyxSmartSIGMeshManager::prepareBeaconMeshActivator() {
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  proxyTimers_.perform("beaconPrepare", kSigPairingBeaconPrepareDelay, mainQueue(), [weak] {
    auto self = weak.lock();
    if (!self) return;
    auto found = VanyxSmartSIGMeshSearch::sharedInstance().searchedBeaconDeviceInfo();
    if (found.empty()) return;
    if (found.size() > kSigPairingBeaconPrepareMax) found.resize(kSigPairingBeaconPrepareMax);
    self->sigActivator()->prepareBeaconActive(found);
  });
}

// ---- The pairing order ------------------------------------------------------------------------------------

bool VanyxSmartSIGMeshManager::isActiving() const {
  std::lock_guard lock(mutex_);
  return isActiving_;
}
bool VanyxSmartSIGMeshManager::isBeaconActiving() const {
  std::lock_guard lock(mutex_);
  return isBeaconActiving_;
}
std::map<std::string, std::string> VanyxSmartSIGMeshManager::activeDeviceList() const {
  std::lock_guard lock(mutex_);
  return activeDeviceList_;
}
std::vector<VanyxSIGMeshDeviceInfoPtr> VanyxSmartSIGMeshManager::waitingSigDeviceInfo() const {
  std::lock_guard lock(mutex_);
  return waitingSigDeviceInfo_;
}
std::vector<VanyxSIGMeshDeviceInfoPtr> VanyxSmartSIGMeshManager::waitingBeaconDeviceInfo() const {
  std::lock_guard lock(mutex_);
  return waitingBeaconDeviceInfo_;
}

void VanyxSmartSIGMeshManager::startActive(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list) {
  setIsScanning(true);
  if (auto advertiser = advertiseManager()) advertiser->stopSend();
  std::vector<VanyxSIGMeshDeviceInfoPtr> beacon, standard;
  for (const auto& device : list) {
    if (!device) continue;
    (device->activatorType == 2 ? beacon : standard).push_back(device);
  }
  std::optional<PendingLastReport> previous;
  {
    std::lock_guard lock(mutex_);
    waitingSigDeviceInfo_.clear();
    waitingBeaconDeviceInfo_.clear();
    activeDeviceList_.clear();
    runDevices_.clear();
    reportedMacs_.clear();
    previous = std::exchange(pendingLast_, std::nullopt);
    runEndedBySession_ = false;
    for (const auto& device : list)
      if (device) runDevices_[device->mac] = device;
  }
  // The previous run still waits for its nodes to come online (a stop ends a run there too): it ends now,
  // so that its last device's outcome is heard before the new run's.
  if (previous) endWaitingRun(std::move(*previous));
  if (beacon.empty() && standard.empty()) return;
  if (!beacon.empty()) {
    {
      std::lock_guard lock(mutex_);
      isBeaconActiving_ = true;
      waitingSigDeviceInfo_.insert(waitingSigDeviceInfo_.end(), standard.begin(), standard.end());
    }
    sigActivator()->startBeaconActive(beacon);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    for (const auto& device : standard) activeDeviceList_[device->mac] = "";
  }
  startSigMeshActivator(standard);
}

void VanyxSmartSIGMeshManager::startSigMeshActivator(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list) {
  {
    std::lock_guard lock(mutex_);
    if (isBeaconActiving_) {
      VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "beacon-mesh pairing runs: standard pairing waits");
      return;
    }
    isActiving_ = true;
  }
  auto activator = sigActivator();
  auto proxy = proxyNode();
  if (proxy && proxy->isConnected() && isLogin()) activator->pushProxyedNodeToList(proxy);
  activator->startActive(list);
}

void VanyxSmartSIGMeshManager::appendActive(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list) {
  if (list.empty()) return;
  {
    std::lock_guard lock(mutex_);
    for (const auto& device : list) {
      if (!device) continue;
      (device->activatorType == 2 ? waitingBeaconDeviceInfo_ : waitingSigDeviceInfo_).push_back(device);
      runDevices_[device->mac] = device;
    }
  }
  checkActivating();
}

void VanyxSmartSIGMeshManager::checkActivating() {
  auto activator = sigActivator();
  const bool beaconRuns = meshState_->beaconActiving();
  std::vector<VanyxSIGMeshDeviceInfoPtr> beacon, standard;
  {
    std::lock_guard lock(mutex_);
    if (beaconRuns && waitingBeaconDeviceInfo_.empty()) return;
    if (beaconRuns || (!isActiving_ && !waitingBeaconDeviceInfo_.empty())) {
      beacon = std::exchange(waitingBeaconDeviceInfo_, {});
      if (!beaconRuns) {
        isBeaconActiving_ = true;
        isActiving_ = false;
      }
    } else if (isActiving_ || waitingSigDeviceInfo_.empty()) {
      return;
    } else {
      isBeaconActiving_ = false;
      activeDeviceList_.clear();
      standard = std::exchange(waitingSigDeviceInfo_, {});
      for (const auto& device : standard) activeDeviceList_[device->mac] = "";
    }
  }
  if (beaconRuns) {
    for (const auto& device : beacon) activator->appendNewBeaconDevice(device);
    return;
  }
  if (!beacon.empty()) {
    activator->startBeaconActive(beacon);
    return;
  }
  startSigMeshActivator(standard);
}

void VanyxSmartSIGMeshManager::stopActiveDevice() {
  std::shared_ptr<VanyxSmartSIGMeshActivator> activator;
  {
    std::lock_guard lock(mutex_);
    waitingSigDeviceInfo_.clear();
    waitingBeaconDeviceInfo_.clear();
    isBeaconActiving_ = false;
    isActiving_ = false;
    activator = sigActivator_;
  }
  if (activator) activator->stopActiveDevice();
}

void VanyxSmartSIGMeshManager::didFinishAllBeaconActivate() {
  // The beacon-mesh run is over: standard pairing may start now, or it would wait for stopActiveDevice.
  {
    std::lock_guard lock(mutex_);
    isBeaconActiving_ = false;
  }
  checkActivating();
}

}  // namespace vanyx
