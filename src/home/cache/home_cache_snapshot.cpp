// The encrypted snapshot of the home side ("home/detailv1"): the debounced save, the write and the load at
// sign-in with its load state and waiters.
#include <filesystem>

#include "account/smart_user.h"
#include "foundation/atomic_file.h"
#include "foundation/clock.h"
#include "foundation/crypto/aes.h"
#include "foundation/file_changes.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_file.h"
#include "home/build/home_service.h"
#include "home/build/home_utils.h"
#include "home/cache/core_cache_store_access.h"
#include "home/cache/home_cache_model.h"
#include "home/cache/home_cache_service.h"
#include "home/cache/share_cache.h"
#include "foundation/json.h"

namespace vanyx {

namespace {
constexpr std::string_view kSaveKey = "updateLocalCacheDownclocking";

void postOnMain(std::string_view name) {
  vanyxsdk_dispatch_async_on_main_thread([name = std::string(name)] { NotificationCenter::defaultCenter().post(name); });
}

}  // namespace

void VanyxHomeCacheService::updateLocalCache() {
  delayedCalls_->cancel(kSaveKey);
  delayedCalls_->perform(std::string(kSaveKey), std::chrono::seconds(1), [this] { updateLocalCacheDownclocking(); });
}

void VanyxHomeCacheService::updateLocalCacheDownclocking() {
  std::weak_ptr<VanyxHomeCacheService> weak = weak_from_this();
  vanyxsdk_dispatch_async_on_default_global_thread([weak] {
    if (auto self = weak.lock()) self->_updateLocalCache();
  });
}

void VanyxHomeCacheService::_updateLocalCache() {
  auto record = std::make_shared<VanyxHomeCacheModel>();
  record->cacheDate = Clock::wallSecondsSince1970();
  record->uid = VanyxSmartUser::sharedInstance().uid();
  auto& core = coreCacheService();
  VanyxCoreCacheStoreAccess stores(core);
  serialQueue_->sync([&] {
    record->homeData = homeData_;
    record->roomData = roomData_;
    record->homeRoomRelation = homeRoomRelation_;
    record->homeGroupRelation = vanyxsdk_plainRelation(homeGroupRelation_);
    record->homeDeviceRelation = vanyxsdk_plainRelation(homeDeviceRelation_);
    record->homeLocalDeviceRelation = vanyxsdk_plainRelation(homeLocalDeviceRelation_);
    record->homedDviceOtaRelation = homedDviceOtaRelation_;
    record->roomGroupRelation = roomGroupRelation_;
    record->roomDeviceRelation = roomDeviceRelation_;
    for (auto& [id, group] : stores.groupData()) record->groupData[id] = group;
    for (auto& [id, model] : stores.deviceData()) record->deviceData[id] = model;
    record->meshData = stores.meshData();
    for (auto& [key, product] : stores.groupProductData()) record->groupProductData[key] = product;
  });
  record->sharedGroupList = VanyxCoreCacheShare::getSharedGroupList(core);
  record->sharedDeviceList = VanyxCoreCacheShare::getSharedDeviceList(core);
  // The records are the live ones: each property is read through the record's own lock.
  std::weak_ptr<VanyxHomeCacheService> weak = weak_from_this();
  const uint64_t generation = cacheGeneration_.load();
  vanyxsdk_dispatch_async_on_default_global_thread([weak, record, generation] {
    auto self = weak.lock();
    // A save taken before the snapshot was cleared (sign-out) must not bring the folder back.
    if (!self) return;
    const std::string text = record->toJson().dump();
    std::lock_guard lock(self->fileMutex_);
    if (self->cacheGeneration_.load() != generation) return;
    self->writeCacheData(Bytes(text.begin(), text.end()), std::string(kHomeSnapshotPath));
  });
  VANYX_LOGI(kVanyxSmartDeviceKitLogModule, "HomeCache:UpdateLocalCache Success");
}

void VanyxHomeCacheService::writeCacheData(const Bytes& data, const std::string& path) const {
  if (path.empty()) return;
  auto& files = VanyxSDKFile::sharedInstance();
  files.vanyxsdk_mkdirAtPath(files.vanyxsdk_getAtDocumentPath(kHomeFolder));
  const Bytes sealed = VanyxHomeUtils::sealHomeFile(data, path);
  if (sealed.empty()) return;
  if (vanyxsdk_writeFileAtomically(std::filesystem::path(files.vanyxsdk_getAtDocumentPath(path)), sealed)) {
    ++snapshotWrites_;
  }
}

std::optional<Bytes> VanyxHomeCacheService::readCacheData(const std::string& path) const {
  if (path.empty()) return std::nullopt;
  const std::filesystem::path file(VanyxSDKFile::sharedInstance().vanyxsdk_getAtDocumentPath(path));
  auto data = vanyxsdk_readFile(file);
  if (!data) return std::nullopt;
  auto plain = VanyxHomeUtils::openHomeFile(*data, path);
  // A file that does not open (an older form, a changed byte, another key) is dropped; the home is then
  // built from the cloud and written anew.
  if (!plain) vanyxsdk_removeFile(file);
  return plain;
}

void VanyxHomeCacheService::initLocalCacheData() {
  serialQueue_->sync([this] {
    // Loading: waiters arriving now wait for this load, also after an earlier load in the same session.
    startLoadCache_ = true;
    loadCacheCompleted_ = false;
  });
  const std::string uid = VanyxSmartUser::sharedInstance().uid();
  std::weak_ptr<VanyxHomeCacheService> weak = weak_from_this();
  vanyxsdk_dispatch_async_on_default_global_thread([weak, uid] {
    auto self = weak.lock();
    if (!self) return;
    std::optional<VanyxHomeCacheModel> record;
    if (auto data = self->readCacheData(std::string(kHomeSnapshotPath))) {
      if (auto json = vanyxsdk_objectFromJSONData(*data)) record = VanyxHomeCacheModel::fromJson(*json);
    }
    // A snapshot of another user is not used; one exactly at the age limit still is.
    if (record && (record->uid != uid || Clock::wallSecondsSince1970() - record->cacheDate > kHomeSnapshotMaxAge)) {
      record.reset();
    }
    if (!record) {
      self->serialQueue_->async([self] {
        self->loadCacheCompleted_ = true;
        self->loadCacheWithComplete(true);
        postOnMain(kVanyxNotificationDeviceExtPropDidUpdateWithNoCache);
      });
      return;
    }
    auto snapshot = std::make_shared<VanyxHomeCacheModel>(std::move(*record));
    self->serialQueue_->async([self, snapshot] {
      self->homeData_ = snapshot->homeData;
      self->roomData_ = snapshot->roomData;
      self->homeRoomRelation_ = snapshot->homeRoomRelation;
      self->homeGroupRelation_ = vanyxsdk_orderedRelation(snapshot->homeGroupRelation);
      self->homeDeviceRelation_ = vanyxsdk_orderedRelation(snapshot->homeDeviceRelation);
      self->homeLocalDeviceRelation_ = vanyxsdk_orderedRelation(snapshot->homeLocalDeviceRelation);
      self->homedDviceOtaRelation_ = snapshot->homedDviceOtaRelation;
      self->roomGroupRelation_ = snapshot->roomGroupRelation;
      self->roomDeviceRelation_ = snapshot->roomDeviceRelation;
      self->loadCacheCompleted_ = true;
      // Queued from the queue: it runs after the records below are in the core cache.
      self->loadCacheWithComplete(true);
      postOnMain(kVanyxNotificationDeviceExtPropDidUpdate);
    });
    self->serialQueue_->async([self, snapshot] {
      VanyxCoreCacheStoreAccess stores(self->coreCacheService());
      for (const auto& [id, group] : snapshot->groupData) stores.putGroup(group);
      for (const auto& [id, model] : snapshot->deviceData) stores.putDevice(model);
    });
    auto& core = self->coreCacheService();
    for (const auto& [id, mesh] : snapshot->meshData) {
      core.updateMeshModel(mesh);
      self->homeService()->requestMeshRelationWith(mesh->meshId(), mesh->homeId());
    }
    Value products = Value::array();
    for (const auto& [key, product] : snapshot->groupProductData.items()) products.push_back(product);
    core.updateGroupProductList(std::move(products));
    VanyxCoreCacheShare::updateSharedGroupList(core, snapshot->sharedGroupList);
    VanyxCoreCacheShare::updateSharedDeviceList(core, snapshot->sharedDeviceList);
  });
}

void VanyxHomeCacheService::loadCacheWithComplete(bool complete) {
  runOnQueue([this, complete] {
    auto waiters = std::move(loadCacheBlock_);
    loadCacheBlock_.clear();
    if (waiters.empty()) return;
    vanyxsdk_dispatch_async_on_main_thread([waiters = std::move(waiters), complete] {
      for (const auto& waiter : waiters) waiter(complete);
    });
  });
}

void VanyxHomeCacheService::waitLoadCacheComplete(std::function<void(bool)> block) {
  if (!block) return;
  runOnQueue([this, block = std::move(block)] {
    if (startLoadCache_ && !loadCacheCompleted_) {
      loadCacheBlock_.push_back(block);
    } else {
      const bool loaded = startLoadCache_ && loadCacheCompleted_;
      vanyxsdk_dispatch_async_on_main_thread([block, loaded] { block(loaded); });
    }
  });
}

void VanyxHomeCacheService::clearLocalCache() {
  {
    std::lock_guard lock(fileMutex_);
    ++cacheGeneration_;
  }
  serialQueue_->sync([this] {
    startLoadCache_ = false;
    loadCacheCompleted_ = false;
  });
  auto& files = VanyxSDKFile::sharedInstance();
  std::lock_guard lock(fileMutex_);
  files.vanyxsdk_delFileAtPath(files.vanyxsdk_getAtDocumentPath(kHomeFolder));
}

}  // namespace vanyx
