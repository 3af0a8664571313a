#include "home/api/home_manager.h"

#include <filesystem>

#include "cloud_api/smart_request.h"
#include "foundation/atomic_file.h"
#include "foundation/crypto/aes.h"
#include "foundation/dispatch.h"
#include "foundation/host_completion.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_file.h"
#include "foundation/value_convert.h"
#include "home/build/home_utils.h"
#include "home/cache/home_cache_service.h"
#include "mqtt/channel/mqtt_channel.h"

namespace vanyx {
namespace {

int64_t homeIdIn(const Value& object) {
  if (!object.is_object()) return 0;
  auto it = object.find("homeId");
  return it == object.end() ? 0 : vanyxsdk_toInt(*it);
}

}  // namespace

std::shared_ptr<VanyxSmartHomeManager> VanyxSmartHomeManager::create() {
  return std::shared_ptr<VanyxSmartHomeManager>(new VanyxSmartHomeManager());
}

VanyxSmartHomeManager::VanyxSmartHomeManager() : request_(std::make_unique<VanyxSmartRequest>()) {}

VanyxSmartHomeManager::~VanyxSmartHomeManager() {
  std::vector<ObserverToken> observers;
  bool registered = false;
  {
    std::lock_guard lock(mutex_);
    observers.swap(observers_);
    registered = registered_;
  }
  observers.clear();  // waits for a handler running on another thread
  if (registered) VanyxSmartMQTTChannel::sharedInstance().removeDelegate(this);
}

void VanyxSmartHomeManager::setDelegate(const std::shared_ptr<VanyxSmartHomeManagerDelegate>& delegate) {
  {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
    if (registered_) return;
    registered_ = true;
  }
  // Handlers hold the manager weakly: the tokens die with it, and a notice already under way finds it gone.
  std::weak_ptr<VanyxSmartHomeManager> weak = weak_from_this();
  auto& center = NotificationCenter::defaultCenter();
  std::vector<ObserverToken> tokens;
  tokens.push_back(center.addObserver(std::string(kNotificationHomeAdded), [weak](const Notification& n) {
    if (auto self = weak.lock()) self->homeAdded(n);
  }));
  tokens.push_back(center.addObserver(std::string(kNotificationHomeRemoved), [weak](const Notification& n) {
    if (auto self = weak.lock()) self->homeRemoved(n);
  }));
  {
    std::lock_guard lock(mutex_);
    for (auto& token : tokens) observers_.push_back(std::move(token));
  }
  auto& channel = VanyxSmartMQTTChannel::sharedInstance();
  channel.removeDelegate(this);
  channel.addDelegate(shared_from_this());
}

std::shared_ptr<VanyxSmartHomeManagerDelegate> VanyxSmartHomeManager::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

std::vector<VanyxHomeModelPtr> VanyxSmartHomeManager::homes() const {
  return VanyxHomeCacheService::sharedInstance().getHomeList();
}

bool VanyxSmartHomeManager::hasHomeCache(int64_t homeId) const {
  return VanyxHomeCacheService::sharedInstance().hasHomeCache(homeId);
}

void VanyxSmartHomeManager::waitLoadCacheComplete(std::function<void(bool)> block) const {
  VanyxHomeCacheService::sharedInstance().waitLoadCacheComplete(std::move(block));
}

void VanyxSmartHomeManager::getHomeListWithSuccess(std::function<void(const std::vector<VanyxHomeModelPtr>&)> success,
                                                   VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  request_->requestWithApiName(
      "m.wenra.group.location.list", Value::object(), "7.0",
      [success](const Value& result) {
        const Value list = result.is_array() ? result : Value::array();
        storeHomeList(list);
        std::vector<VanyxHomeModelPtr> homes;
        for (const auto& item : list) {
          if (auto home = VanyxSmartHomeModel::modelWithJSON(item)) homes.push_back(home);
        }
        VanyxHomeCacheService::sharedInstance().updateHomesList(homes);
        if (success) success(homes);
      },
      failure);
}

void VanyxSmartHomeManager::storeHomeList(const Value& list) {
  // The list file is a courtesy copy: a failure to write it never reaches the caller.
  vanyxsdk_dispatch_async_on_default_global_thread([list] {
    auto& files = VanyxSDKFile::sharedInstance();
    files.vanyxsdk_mkdirAtPath(files.vanyxsdk_getAtDocumentPath(kHomeFolder));
    const std::string text = list.dump();
    const Bytes sealed = VanyxHomeUtils::sealHomeFile(Bytes(text.begin(), text.end()), kHomeListPath);
    if (sealed.empty() ||
        !vanyxsdk_writeFileAtomically(std::filesystem::path(files.vanyxsdk_getAtDocumentPath(kHomeListPath)), sealed)) {
      VANYX_LOGW(kVanyxSmartDeviceKitLogModule, "HomeManager: the home list could not be stored");
    }
  });
}

void VanyxSmartHomeManager::addHomeWithName(const std::string& name, const std::string& geoName, const Value& rooms,
                                            double latitude, double longitude, std::function<void(int64_t)> success,
                                            VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  Value post = Value::object();
  if (!name.empty()) post["name"] = name;
  if (!geoName.empty()) post["geoName"] = geoName;
  if (!rooms.is_null()) post["rooms"] = rooms;
  post["lat"] = latitude;
  post["lon"] = longitude;
  request_->requestWithApiName(
      "m.wenra.group.location.add", post, "6.0",
      [=](const Value& result) {
        auto home = std::make_shared<VanyxSmartHomeModel>();
        const int64_t homeId = result.is_object() ? vanyxsdk_toInt(result.value("gid", Value())) : 0;
        home->setHomeId(homeId);
        home->setName(name);
        home->setGeoName(geoName);
        home->setLatitude(latitude);
        home->setLongitude(longitude);
        if (result.is_object()) {
          home->setDisplayOrder(vanyxsdk_toInt(result.value("displayOrder", Value())));
          home->setManagementStatus(result.value("managementStatus", Value()));
        }
        home->setDealStatus(2);
        VanyxHomeCacheService::sharedInstance().addHomeInfo(home);
        if (success) success(homeId);
      },
      failure);
}

void VanyxSmartHomeManager::sortHomeList(const std::vector<VanyxHomeModelPtr>& homes, VanyxSuccessHandler success,
                                         VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  Value gids = Value::array();
  for (const auto& home : homes) {
    if (home) gids.push_back(home->homeId());
  }
  request_->requestWithApiName(
      "vanyx.m.location.sort", Value{{"gids", gids}}, "1.0",
      [success](const Value& result) {
        auto& cache = VanyxHomeCacheService::sharedInstance();
        std::vector<VanyxHomeModelPtr> sorted;
        for (const auto& entry : result.is_array() ? result : Value::array()) {
          if (!entry.is_object() || !entry.contains("id")) continue;
          auto cached = cache.getHomeInfoWithHomeId(vanyxsdk_toInt(entry["id"]));
          if (!cached) continue;
          // Cached records are not changed in place: the cache gets an updated copy.
          auto home = std::make_shared<VanyxSmartHomeModel>(*cached);
          home->setDisplayOrder(vanyxsdk_toInt(entry.value("displayOrder", Value())));
          sorted.push_back(home);
        }
        cache.updateHomesList(sorted);
        if (success) success();
      },
      failure);
}

void VanyxSmartHomeManager::joinFamilyWithHomeId(int64_t homeId, bool action, VanyxSuccessBOOL success,
                                                 VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  sendJoinFamily(*request_, homeId, action, std::move(success), std::move(failure));
}

void VanyxSmartHomeManager::sendJoinFamily(VanyxSmartRequest& request, int64_t homeId, bool action,
                                           VanyxSuccessBOOL success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  request.requestWithApiName(
      "vanyx.m.group.member.process", Value{{"gid", homeId}, {"action", action}}, "1.0",
      [=](const Value& result) {
        if (action) {
          auto& cache = VanyxHomeCacheService::sharedInstance();
          if (auto cached = cache.getHomeInfoWithHomeId(homeId)) {
            auto home = std::make_shared<VanyxSmartHomeModel>(*cached);
            home->setDealStatus(2);
            cache.updateHomeInfo(home);
          }
        }
        if (success) success(vanyxsdk_toBool(result));
      },
      failure);
}

void VanyxSmartHomeManager::homeAdded(const Notification& notification) {
  auto d = delegate();
  if (!d) return;
  const int64_t homeId = homeIdIn(notification.object);
  d->homeManagerDidAddHome(*this, VanyxHomeCacheService::sharedInstance().getHomeInfoWithHomeId(homeId));
}

void VanyxSmartHomeManager::homeRemoved(const Notification& notification) {
  const int64_t homeId = homeIdIn(notification.object);
  if (auto d = delegate()) {
    VanyxHomeModelPtr home;
    if (notification.object.is_object() && notification.object.contains("homeModel")) {
      home = VanyxSmartHomeModel::modelWithJSON(notification.object["homeModel"]);
    }
    d->homeManagerDidRemoveHome(*this, homeId);
    d->homeManagerDidRemoveHomeWithModel(*this, homeId, home);
  }
  VanyxHomeCacheService::sharedInstance().updateLocalCache();
}

void VanyxSmartHomeManager::mqttChannelConnectState(VanyxSmartMQTTChannel&, int state, const std::optional<VanyxError>&) {
  if (state != 2) return;
  if (auto d = delegate()) d->serviceConnectedSuccess();
}

}  // namespace vanyx
