#include "home/api/smart_home.h"

#include <algorithm>
#include <set>

#include "cloud_api/smart_request.h"
#include "device/smart_device.h"
#include "device_model/cache/device_dps_cache_helper.h"
#include "device_model/cache/device_utils.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"
#include "home/api/device_upload_service.h"
#include "home/api/room_service.h"
#include "home/build/home_service.h"
#include "home/build/home_utils.h"
#include "home/cache/group_record.h"
#include "home/cache/home_cache_service.h"
#include "home/cache/share_cache.h"
#include "home/home_notifications.h"
#include "mqtt/messaging/message_notifications.h"
#include "sdk/session_end.h"

namespace vanyx {

namespace {
// Notifications posted by other subsystems or components outside the SDK.

const Value& homeObjectOf(const Notification& n) { return n.object; }

Value homeEntry(const Value& dict, const char* key) {
  if (!dict.is_object()) return Value();
  auto it = dict.find(key);
  return it == dict.end() ? Value() : *it;
}

int64_t idOf(const Value& dict, const char* key) { return vanyxsdk_toInt(Value(vanyxsdk_toString(homeEntry(dict, key)))); }

}  // namespace

std::shared_ptr<VanyxSmartHome> VanyxSmartHome::homeWithHomeId(int64_t homeId) {
  return std::make_shared<VanyxSmartHome>(homeId);
}

VanyxSmartHome::VanyxSmartHome(int64_t homeId)
    : homeId_(homeId), sessionNumber_(vanyxsdk_sessionNumber()), request_(std::make_unique<VanyxSmartRequest>()) {}

bool VanyxSmartHome::sessionEnded() const { return vanyxsdk_sessionEnded(sessionNumber_); }

bool VanyxSmartHome::refusedAfterSessionEnd(const VanyxFailureError& failure) const {
  if (!sessionEnded()) return false;
  VanyxError error = vanyxsdk_signedOutError();
  error.message = "home object " + std::to_string(homeId_) + " belongs to a session that ended (the user signed out)";
  if (failure) vanyxsdk_dispatch_async_on_main_thread([failure, error] { failure(error); });
  return true;
}

VanyxSmartHome::~VanyxSmartHome() {
  std::vector<ObserverToken> observers;
  {
    std::lock_guard lock(mutex_);
    observers.swap(observers_);
  }
  observers.clear();  // waits for a handler running on another thread
}

void VanyxSmartHome::setDelegate(const std::shared_ptr<VanyxSmartHomeDelegate>& delegate) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
    first = !shouldRemoveNotifications_;
    shouldRemoveNotifications_ = true;
  }
  if (first) startObserving();
}

std::shared_ptr<VanyxSmartHomeDelegate> VanyxSmartHome::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

// ---- lists ----

VanyxHomeModelPtr VanyxSmartHome::homeModel() const {
  return VanyxHomeCacheService::sharedInstance().getHomeInfoWithHomeId(homeId_);
}
std::vector<VanyxRoomModelPtr> VanyxSmartHome::roomList() const {
  return VanyxHomeCacheService::sharedInstance().getRoomListWithHomeId(homeId_);
}
std::vector<VanyxDeviceModelPtr> VanyxSmartHome::deviceList() const {
  return VanyxHomeCacheService::sharedInstance().getDeviceListWithHomeId(homeId_);
}
std::vector<VanyxDeviceModelPtr> VanyxSmartHome::localDeviceList() const {
  return VanyxHomeCacheService::sharedInstance().getLocalDeviceListWithHomeId(homeId_);
}
std::vector<VanyxGroupModelPtr> VanyxSmartHome::groupList() const {
  return VanyxHomeCacheService::sharedInstance().getGroupListWithHomeId(homeId_);
}
std::vector<VanyxGroupModelPtr> VanyxSmartHome::sharedGroupList() const {
  return VanyxCoreCacheShare::getSharedGroupList(VanyxCoreCacheService::sharedInstance());
}
std::optional<std::vector<std::shared_ptr<VanyxSmartDeviceOTAModel>>> VanyxSmartHome::deviceOtaList() const {
  return VanyxHomeCacheService::sharedInstance().getHomeDeviceOTARelationWithHomeId(homeId_);
}
std::shared_ptr<VanyxSmartBleMeshModel> VanyxSmartHome::meshModel() const {
  return VanyxHomeCacheService::sharedInstance().getMeshModelWithHomeId(homeId_, false);
}
std::shared_ptr<VanyxSmartBleMeshModel> VanyxSmartHome::sigMeshModel() const {
  return VanyxHomeCacheService::sharedInstance().getMeshModelWithHomeId(homeId_, true);
}
std::shared_ptr<VanyxSmartBleMeshModel> VanyxSmartHome::beaconMeshModel() const {
  return VanyxHomeCacheService::sharedInstance().getMeshModelWithHomeId(homeId_, static_cast<int64_t>(3));
}

std::vector<VanyxDeviceModelPtr> VanyxSmartHome::sharedDeviceList() const {
  auto& core = VanyxCoreCacheService::sharedInstance();
  auto& cache = VanyxHomeCacheService::sharedInstance();
  std::vector<std::string> ids;
  std::vector<VanyxDeviceModelPtr> shared;
  cache.syncOnQueue([&] { shared = VanyxCoreCacheShare::getSharedDeviceList(core); });
  for (const auto& m : shared) ids.push_back(m->devId());
  auto listed = [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  std::optional<std::set<std::string>> homeIds;
  for (const auto& id : VanyxCoreCacheShare::getSpecialSharedDevIds()) {
    auto model = core.getDeviceInfoWithDevId(id);
    if (!model) continue;
    if (model->homeId() != homeId_) {
      // The shared mark is a change of a cached record: made on the shared queue.
      cache.serialQueue()->async([model] { model->setIsShare(true); });
      if (!listed(id)) ids.push_back(id);
      continue;
    }
    if (listed(id)) continue;
    if (!homeIds) {
      homeIds.emplace();
      for (const auto& d : deviceList()) homeIds->insert(d->devId());
    }
    if (homeIds->count(id)) continue;
    cache.serialQueue()->async([model] { model->setIsShare(true); });
    ids.push_back(id);
  }
  std::vector<VanyxDeviceModelPtr> list;
  for (const auto& id : ids) {
    if (auto model = core.getDeviceInfoWithDevId(id)) list.push_back(model);
  }
  return list;
}

// ---- services ----

std::shared_ptr<VanyxHomeService> VanyxSmartHome::homeService() {
  std::lock_guard lock(mutex_);
  if (!homeService_) homeService_ = std::make_shared<VanyxHomeService>();
  return homeService_;
}

std::shared_ptr<VanyxDeviceUploadService> VanyxSmartHome::uploadService() {
  std::lock_guard lock(mutex_);
  if (!uploadService_) uploadService_ = std::make_shared<VanyxDeviceUploadService>();
  return uploadService_;
}

std::shared_ptr<VanyxRoomService> VanyxSmartHome::roomService() {
  std::lock_guard lock(mutex_);
  if (!roomService_) roomService_ = std::make_shared<VanyxRoomService>();
  return roomService_;
}

// ---- observation ----

bool VanyxSmartHome::deviceConcernsHome(const VanyxDeviceModelPtr& model) const {
  return model && (model->homeId() == homeId_ || model->isShare());
}

bool VanyxSmartHome::groupConcernsHome(const VanyxGroupModelPtr& group) const {
  return group && (group->homeId() == homeId_ || group->isShare());
}

bool VanyxSmartHome::homeIdMatches(const Value& object) const { return idOf(object, "homeId") == homeId_; }

void VanyxSmartHome::startObserving() {
  auto& center = NotificationCenter::defaultCenter();
  auto& core = VanyxCoreCacheService::sharedInstance();
  auto& cache = VanyxHomeCacheService::sharedInstance();
  std::vector<ObserverToken> tokens;
  auto observe = [&](std::string_view name, std::function<void(const Notification&, VanyxSmartHomeDelegate&)> handler) {
    tokens.push_back(center.addObserver(std::string(name), [this, handler](const Notification& n) {
      if (auto d = delegate()) handler(n, *d);
    }));
  };
  auto deviceDps = [this, &core](const Notification& n, VanyxSmartHomeDelegate& d) {
    auto model = core.getDeviceInfoWithDevId(vanyxsdk_toString(homeEntry(homeObjectOf(n), "devId")));
    if (deviceConcernsHome(model)) d.homeDeviceDpsUpdate(*this, model, homeEntry(homeObjectOf(n), "dps"));
  };
  auto deviceInfo = [this, &core](const Notification& n, VanyxSmartHomeDelegate& d) {
    auto model = core.getDeviceInfoWithDevId(vanyxsdk_toString(homeEntry(homeObjectOf(n), "gwId")));
    if (deviceConcernsHome(model)) d.homeDeviceInfoUpdate(*this, model);
  };
  auto roomModel = [this, &cache](const Value& dict) { return cache.getRoomInfoWithHomeId(homeId_, idOf(dict, "roomId")); };
  observe(kNotificationDeviceDpsUpdate, deviceDps);
  observe(kNotificationMeshDeviceDpsChange, deviceDps);
  observe(kNotificationGatewayRemoved, [this](const Notification& n, VanyxSmartHomeDelegate& d) {
    if (homeIdMatches(homeObjectOf(n))) d.homeDidRemoveDeivice(*this, vanyxsdk_toString(homeEntry(homeObjectOf(n), "gwId")));
  });
  observe(kNotificationGatewayListAdded, [this, &core](const Notification& n, VanyxSmartHomeDelegate& d) {
    auto model = core.getDeviceInfoWithDevId(vanyxsdk_toString(homeEntry(homeObjectOf(n), "gwId")));
    if (model && model->homeId() == homeId_) d.homeDidAddDeivice(*this, model);
  });
  observe(kNotificationGatewayInfoUpdate, deviceInfo);
  observe(kNotificationDeviceInfoUpdate, deviceInfo);
  observe(kNotificationMatterDeviceUpdated, deviceInfo);
  observe(kNotificationHomeInfoUpdate, [this](const Notification& n, VanyxSmartHomeDelegate& d) {
    if (homeIdMatches(homeObjectOf(n))) d.homeDidUpdateInfo(*this);
  });
  observe(kNotificationRoomRelation, [this, roomModel](const Notification& n, VanyxSmartHomeDelegate& d) {
    if (homeIdMatches(homeObjectOf(n))) d.homeRoomRelationUpdate(*this, roomModel(homeObjectOf(n)));
  });
  observe(kNotificationRoomRename, [this, roomModel](const Notification& n, VanyxSmartHomeDelegate& d) {
    if (homeIdMatches(homeObjectOf(n))) d.homeRoomInfoUpdate(*this, roomModel(homeObjectOf(n)));
  });
  observe(kNotificationSharedListUpdate, [this](const Notification&, VanyxSmartHomeDelegate& d) { d.homeDidUpdateSharedInfo(*this); });
  observe(kNotificationGroupUpdate, [this, &core](const Notification& n, VanyxSmartHomeDelegate& d) {
    auto group = core.getGroupInfoWithGroupId(idOf(homeObjectOf(n), "groupId"));
    if (groupConcernsHome(group)) d.homeGroupInfoUpdate(*this, group);
  });
  observe(kNotificationGroupDpsUpdate, [this, &core](const Notification& n, VanyxSmartHomeDelegate& d) {
    auto group = core.getGroupInfoWithGroupId(idOf(homeObjectOf(n), "groupId"));
    if (groupConcernsHome(group)) d.homeGroupDpsUpdate(*this, group, homeEntry(homeObjectOf(n), "dps"));
  });
  observe(KNotificationCreateGroup, [this, &core](const Notification& n, VanyxSmartHomeDelegate& d) {
    auto group = core.getGroupInfoWithGroupId(idOf(homeObjectOf(n), "groupId"));
    if (group && group->homeId() == homeId_) d.homeDidAddGroup(*this, group);
  });
  observe(kNotificationGroupRemoved, [this](const Notification& n, VanyxSmartHomeDelegate& d) {
    if (homeIdMatches(homeObjectOf(n))) d.homeDidRemoveGroup(*this, vanyxsdk_toString(homeEntry(homeObjectOf(n), "groupId")));
  });
  observe(kNotificationProductWarning, [this, &core](const Notification& n, VanyxSmartHomeDelegate& d) {
    auto model = core.getDeviceInfoWithDevId(vanyxsdk_toString(homeEntry(homeObjectOf(n), "devId")));
    if (deviceConcernsHome(model)) d.homeDeviceWarningInfoUpdate(*this, model, homeObjectOf(n));
  });
  // The firmware handler also updates the cache without a delegate: it runs for every notification.
  tokens.push_back(center.addObserver(std::string(kNotificationFirmwareUpgrade),
                                      [this](const Notification& n) { firmwareUpgradeChange(n); }));
  observe(kVanyxNotificationDeviceExtPropDidUpdate, [this, &cache](const Notification&, VanyxSmartHomeDelegate& d) {
    d.homeDidUpdateOTAModelList(*this, cache.getHomeDeviceOTARelationWithHomeId(homeId_).value_or(
                                           std::vector<std::shared_ptr<VanyxSmartDeviceOTAModel>>{}));
  });
  observe(kNotificationRoomRemoved, [this](const Notification& n, VanyxSmartHomeDelegate& d) {
    if (homeIdMatches(homeObjectOf(n))) d.homeDidRemoveRoom(*this, idOf(homeObjectOf(n), "roomId"));
  });
  observe(kNotificationRoomDidAdded, [this](const Notification& n, VanyxSmartHomeDelegate& d) {
    if (homeIdMatches(homeObjectOf(n))) d.homeDidAddRoom(*this, homeEntry(homeObjectOf(n), "roomModel"));
  });
  observe(kNotificationDeviceHideStateDidChanged, [this, roomModel](const Notification& n, VanyxSmartHomeDelegate& d) {
    if (homeIdMatches(n.userInfo)) d.homeRoomInfoUpdate(*this, roomModel(n.userInfo));
  });
  std::lock_guard lock(mutex_);
  for (auto& t : tokens) observers_.push_back(std::move(t));
}

void VanyxSmartHome::firmwareUpgradeChange(const Notification& notification) {
  const Value& info = notification.userInfo;
  const std::string devId = vanyxsdk_toString(homeEntry(info, "devId"));
  const std::string gwId = vanyxsdk_toString(homeEntry(info, "gwId"));
  std::string target = gwId;
  if (!gwId.empty() && !devId.empty() && gwId != devId) target = devId;
  if (target.empty()) {
    VANYX_LOGI(kVanyxSmartDeviceKitLogModule, "[VanyxSmartHome]firmwareUpgradeChange gwId error, r:{}", info.dump());
    return;
  }
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(target);
  if (!model) {
    VANYX_LOGI(kVanyxSmartDeviceKitLogModule, "[VanyxSmartHome]firmwareUpgradeChange device not found, g:{} r:{}", target, info.dump());
    return;
  }
  // A notice for a device of another home changes nothing in this home.
  if (model->homeId() != homeId_) return;
  const int64_t status = vanyxsdk_toInt(homeEntry(info, "status"));
  auto& cache = VanyxHomeCacheService::sharedInstance();
  auto list = cache.getHomeDeviceOTARelationWithHomeId(homeId_).value_or(std::vector<std::shared_ptr<VanyxSmartDeviceOTAModel>>{});
  std::shared_ptr<VanyxSmartDeviceOTAModel> record;
  for (const auto& r : list) {
    if (r && r->devId() == target) record = r;
  }
  const bool added = !record;
  if (added) {
    record = std::make_shared<VanyxSmartDeviceOTAModel>();
    record->setDevId(target);
    list.push_back(record);
  }
  cache.serialQueue()->async([model, record, status] {
    model->setUpgrading(status == 2);
    record->setOtaUpgradeStatus(status == 2 ? 2 : 0);
  });
  if (added) cache.updateHomeDeviceOTARelationWithHomeId(homeId_, list);
  auto d = delegate();
  if (!d) return;
  VanyxSmartFirmwareUpgradeStatusModel statusModel;
  statusModel.upgradeStatus = static_cast<uint64_t>(status);
  statusModel.type = vanyxsdk_toInt(homeEntry(info, "firmwareType"));
  statusModel.statusText = vanyxsdk_toString(homeEntry(info, "statusText"));
  statusModel.statusTitle = vanyxsdk_toString(homeEntry(info, "statusTitle"));
  d->homeDeviceFirmwareUpgradeStatusModel(*this, model, statusModel);
  d->homeDeviceUpgradeStatus(*this, model, status);
}

}  // namespace vanyx
