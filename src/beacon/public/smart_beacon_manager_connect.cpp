// The beacon online table kept fresh on demand: one device through its gateway or by a ping, a list of
// devices after a short merge delay (broadcast pings, then quick beacons one by one), and two queries.
#include <algorithm>

#include "beacon/command/beacon_frame_utils.h"
#include "beacon/core/device_meta_object.h"
#include "beacon/core/device_model_beacon_query.h"
#include "beacon/public/smart_beacon_manager.h"
#include "device/smart_device.h"
#include "device_model/cache/beacon_online_status.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/ble_gcd_timer.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {
namespace {

constexpr int64_t kOnlineGatewayProtocol = 64;
constexpr uint32_t kOnlineGatewayLanType = 64;

void onlineMark(const std::string& devId, bool online) {
  VanyxBeaconOnlineStatus::sharedInstance().updateBeaconOnlineStatusWithDevId(devId, online);
}

bool onlineIsBeacon(const std::shared_ptr<VanyxSmartDeviceModel>& device) {
  return device && device->deviceType() == kVanyxDeviceTypeBeacon;
}

bool onlineIsQuick(const VanyxSmartDeviceModel& device) {
  auto meta = getMetaObject(device);
  return meta && meta->isBeaconVer2();
}

// The record as the cache holds it now (a list given by the app may hold older copies).
bool onlineNow(const std::shared_ptr<VanyxSmartDeviceModel>& device) {
  auto fresh = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(device->devId());
  return (fresh ? fresh : device)->isOnline();
}

}  // namespace

// The quick beacons pinged one after another: each ping is awaited until its answer or its 12 s, whichever
// comes first; a late answer is still recorded but moves nothing on.
struct VanyxSmartBeaconManager::OneByOne {
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> devices;
  std::mutex mutex;
  size_t index = 0;
  std::shared_ptr<VanyxBLEGCDTimer> timer;
  // Moves on from step `step` once; false when that step was already left.
  bool leave(size_t step) {
    std::shared_ptr<VanyxBLEGCDTimer> t;
    {
      std::lock_guard lock(mutex);
      if (index != step) return false;
      ++index;
      t = std::move(timer);
    }
    if (t) t->invalidate();
    return true;
  }
};

void VanyxSmartBeaconManager::connectBeaconWithDeviceId(const std::optional<std::string>& devId) {
  if (!devId) return;
  auto device = VanyxSmartDevice::deviceWithDeviceId(*devId);
  checkDeviceOnlineStateWithDevice(device ? device->deviceModel() : nullptr);
}

void VanyxSmartBeaconManager::checkDeviceOnlineStateWithDevice(const std::shared_ptr<VanyxSmartDeviceModel>& device) {
  checkOnlineStateForDevice(device);
}

void VanyxSmartBeaconManager::checkOnlineStateForDevice(const std::shared_ptr<VanyxSmartDeviceModel>& device) {
  if (!onlineIsBeacon(device)) return;
  if (device->isVirtualDevice()) {
    onlineMark(device->devId(), true);
    return;
  }
  // The gateway can only ask its sub-device by node id; without one the phone pings it itself.
  if (isGatewayOnlineOfDevice(device) && !device->nodeId().empty()) {
    checkGateWayOnLineStateDevice(device);
    return;
  }
  checkLocalOnLineStateDevice(device);
}

void VanyxSmartBeaconManager::checkGateWayOnLineStateDevice(const std::shared_ptr<VanyxSmartDeviceModel>& device) {
  if (!device) return;
  auto gateway = VanyxSmartDevice::deviceWithDeviceId(device->parentId());
  if (!gateway) return;
  const std::string nodeId = device->nodeId();
  // The gateway's answer arrives as the sub-device's online report; the table is not written here.
  gateway->publishCustomMessageWithData(
      Value{{"reqType", "subdevPing"}, {"nodeId", nodeId}}, kOnlineGatewayProtocol,
      [gateway] { VANYX_LOGD(kVanyxSmartKitLogModule, "[beacon online]: sendConnectMessage success"); },
      [gateway](const VanyxError& error) {
        VANYX_LOGD(kVanyxSmartKitLogModule, "[beacon online]: send error = {}", error.message);
      });
  gateway->publishMessageInLanWithBody(Value{{"reqType", "subdevPing"}, {"data", {{"nodeId", nodeId}}}},
                                       kOnlineGatewayLanType, [gateway](const Value&) {},
                                       [gateway](const VanyxError&) {});
}

void VanyxSmartBeaconManager::checkLocalOnLineStateDevice(const std::shared_ptr<VanyxSmartDeviceModel>& device) {
  if (!device) return;
  checkOnlineStateForDevice(device, Result());
}

void VanyxSmartBeaconManager::checkOnlineStateForDevice(const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                                        Result result) {
  if (!onlineIsBeacon(device)) return;
  const std::string devId = device->devId();
  if (device->isVirtualDevice()) {
    onlineMark(devId, true);
    if (result) VanyxBAsyncOnMain([result] { result(true, Value(), std::nullopt); });
    return;
  }
  auto answer = [devId, result](bool ok, const Value& response, const std::optional<VanyxError>& error) {
    if (result) result(ok, response, error);
    onlineMark(devId, ok);
  };
  auto manager = peripheralManager();
  if (!manager) {
    VanyxBAsyncOnMain([answer] { answer(false, Value(), vanyxBeaconPowerGuardError()); });
    return;
  }
  manager->sendPING(devId, answer);
}

void VanyxSmartBeaconManager::checkAllBeaconDeviceOnlineState(
    const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& devices) {
  std::weak_ptr<VanyxSmartBeaconManager> weak = weak_from_this();
  auto timer = VanyxBLEGCDTimer::timerWithTimeInterval(kListCheckDelaySeconds, {}, false, mainQueue(),
                                                       [weak, devices](VanyxBLEGCDTimer&) {
                                                         if (auto self = weak.lock()) self->runListCheck(devices);
                                                       });
  std::shared_ptr<VanyxBLEGCDTimer> previous;
  {
    std::lock_guard lock(lock_);
    previous = std::move(afterTimer_);
    afterTimer_ = timer;
  }
  // Only the last call of a burst runs.
  if (previous) previous->invalidate();
  timer->fire();
}

void VanyxSmartBeaconManager::runListCheck(const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& devices) {
  auto s = scanner();
  auto manager = peripheralManager();
  if (!s || !manager || !s->isManagerStatePoweredOn()) return;
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> offline;
  for (const auto& d : devices)
    if (d && !d->isOnline()) offline.push_back(d);
  if (offline.empty()) return;

  bool quickFound = false;
  bool v1Found = false;
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> quick;
  std::shared_ptr<VanyxSmartDeviceModel> lastQuick;
  std::shared_ptr<VanyxSmartDeviceModel> v1;
  for (const auto& d : offline) {
    if (d->deviceType() != kVanyxDeviceTypeBeacon) continue;
    if (d->isVirtualDevice()) {
      onlineMark(d->devId(), true);
      continue;
    }
    // One device of each generation is enough to address both broadcasts.
    if (quickFound && v1Found) break;
    if (onlineIsQuick(*d)) {
      if (!d->isOnline()) {
        quick.push_back(d);
        lastQuick = d;
        quickFound = true;
      }
    } else if (!d->isOnline()) {
      v1 = d;
      v1Found = true;
    }
  }

  std::weak_ptr<VanyxSmartBeaconManager> weak = weak_from_this();
  if (quickFound) {
    if (quick.size() >= kQuickBroadcastFrom) {
      manager->sendAllPINGWithDeviceId(lastQuick->devId(), [weak, quick](bool, const Value&,
                                                                         const std::optional<VanyxError>&) {
        auto self = weak.lock();
        if (!self) return;
        std::vector<std::shared_ptr<VanyxSmartDeviceModel>> still;
        for (const auto& d : quick)
          if (!onlineNow(d)) still.push_back(d);
        if (!still.empty()) self->checkBeacon2OneByOne(still);
      });
    } else {
      checkBeacon2OneByOne(quick);
    }
  }
  if (v1Found) {
    const std::string devId = v1->devId();
    manager->sendAllPINGWithDeviceId(devId, [devId](bool ok, const Value&, const std::optional<VanyxError>&) {
      // The broadcast always ends on its time-out; the addressing device stays online when it answered
      // meanwhile (the receiver marked it so), and only a silent one is recorded offline.
      if (ok) {
        onlineMark(devId, true);
      } else if (!VanyxBeaconOnlineStatus::sharedInstance().isOnline(devId)) {
        onlineMark(devId, false);
      }
    });
  }
}

void VanyxSmartBeaconManager::checkBeacon2OneByOne(const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& devices) {
  if (devices.empty()) return;
  auto walk = std::make_shared<OneByOne>();
  walk->devices = devices;
  VanyxBAsyncOnMain([weak = weak_from_this(), walk] {
    if (auto self = weak.lock()) self->pingNext(walk);
  });
}

void VanyxSmartBeaconManager::pingNext(const std::shared_ptr<OneByOne>& walk) {
  size_t step;
  std::shared_ptr<VanyxSmartDeviceModel> device;
  {
    std::lock_guard lock(walk->mutex);
    // Devices that are no records are passed over.
    while (walk->index < walk->devices.size() && !walk->devices[walk->index]) ++walk->index;
    if (walk->index >= walk->devices.size()) return;
    step = walk->index;
    device = walk->devices[step];
  }
  std::weak_ptr<VanyxSmartBeaconManager> weak = weak_from_this();
  auto next = [weak, walk, step] {
    if (!walk->leave(step)) return;
    if (auto self = weak.lock()) self->pingNext(walk);
  };
  auto timer = VanyxBLEGCDTimer::timerWithTimeInterval(kOneByOnePingSeconds, {}, false, mainQueue(),
                                                       [next](VanyxBLEGCDTimer&) { next(); });
  {
    std::lock_guard lock(walk->mutex);
    walk->timer = timer;
  }
  timer->fire();
  const std::string devId = device->devId();
  auto answer = [devId, next](bool ok, const Value&, const std::optional<VanyxError>&) {
    onlineMark(devId, ok);
    next();
  };
  auto manager = peripheralManager();
  if (!manager) {
    VanyxBAsyncOnMain([answer] { answer(false, Value(), vanyxBeaconPowerGuardError()); });
    return;
  }
  manager->sendPING(devId, answer);
}

bool VanyxSmartBeaconManager::deviceStatueWithUUID(const std::optional<std::string>& uuid) {
  if (!uuid) return false;
  auto device = queryDeviceFromCacheWithUUID(*uuid);
  return device && device->deviceType() == kVanyxDeviceTypeBeacon && device->isOnline();
}

void VanyxSmartBeaconManager::didDisconnectBeaconDevice() {
  auto devices = queryWithPredicate(
      [](const VanyxSmartDeviceModel& d) { return d.deviceType() == 10 && !d.isVirtualDevice(); });
  if (!devices) return;
  for (const auto& d : *devices)
    if (d) onlineMark(d->devId(), true);
}

}  // namespace vanyx
