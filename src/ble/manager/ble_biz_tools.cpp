/*
 * Finds home devices by uuid or mac, answers connection questions about them, renews a session's
 * key from its device record and asks the cloud in batches whether devices are still bound.
 * Look-ups walk the app's own list when there is one and otherwise use an index of the device
 * cache that all instances share. Bind requests wait in bindSearchDictionary_ under lock_ until
 * the batch is full or a timer runs out; sendWaiting then takes them all and
 * reportCloudBatchBindStatus sends them. Their blocks are called on the main queue through answer.
 */
#include "ble/manager/ble_biz_tools.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "ble/frame/ble_device_error.h"
#include "ble/frame/ble_general_helper.h"
#include "ble/frame/ble_utils.h"
#include "ble/frame/cryptology_protocol.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/manager/ble_manager_utils.h"
#include "ble/session/status_service.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/core/config_protocol.h"
#include "ble/session/pairing/dual_base_new_active.h"
#include "cloud_api/smart_request.h"
#include "device/smart_device.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/ble_gcd_timer.h"
#include "foundation/crypto/hash.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "mqtt/messaging/message_handle_service.h"

namespace vanyx {

namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::toupper is undefined for most negative
  // values, which a plain char above 127 can have.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool flagOf(const Value& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  return false;
}

std::string textOf(const Value& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One field of a big-data payload: four hex digits, two bytes big-endian; none for 65536 and above.
std::optional<Bytes> bigDataField(uint64_t value) {
  // The limit keeps the result at exactly two bytes: 258 becomes "102", is padded to "0102" and
  // gives the bytes 01 02.
  if (value > 0xFFFF) return std::nullopt;
  auto padded = VanyxBLEUtils::addZeroToFront(VanyxBLEUtils::ToHex(static_cast<uint32_t>(value)), 4);
  if (!padded) return std::nullopt;
  return vanyxsdk_dataFromHexString(*padded);
}

// The device cache's list indexed by uuid and by colon-free upper-case mac, each key to the first position in
// list order that has it, so that a look-up gives the same first-in-list answer as a walk of the list. True
// while the cache's store and every record's uuid and mac are unchanged; rebuilt on the next look-up after.
struct HomeDeviceIndex {
  std::mutex mutex;
  bool built = false;
  uint64_t storeChanges = 0;
  uint64_t identityChanges = 0;
  std::vector<std::weak_ptr<VanyxSmartDeviceModel>> models;  // weak: the index never keeps a removed record
  std::unordered_map<std::string, size_t> byUuid;
  std::unordered_map<std::string, size_t> byMac;

  void rebuild(const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& list) {
    models.assign(list.begin(), list.end());
    byUuid.clear();
    byMac.clear();
    byUuid.reserve(list.size());
    byMac.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      if (!list[i]) continue;
      const std::string uuid = list[i]->uuid();
      if (!uuid.empty()) byUuid.try_emplace(uuid, i);
      const std::string mac = list[i]->mac();
      if (!mac.empty()) byMac.try_emplace(VanyxBLEUtils::standardMacString2MacString(mac), i);
    }
  }
};

HomeDeviceIndex& homeDeviceIndex() {
  static NeverDestroyed<HomeDeviceIndex> index;
  return *index;
}

// Answers one request (and those it replaced) once, on the main queue.
void answer(const VanyxSmartBleBindDev& dev, const std::optional<VanyxError>& error) {
  auto run = [error](const VanyxSuccessHandler& success, const VanyxFailureError& failure) {
    if (error) {
      if (failure) failure(*error);
    } else if (success) {
      success();
    }
  };
  // Older callers come first and the newest last. The blocks are copied here, so the request may
  // be erased as soon as this function returns.
  std::vector<std::pair<VanyxSuccessHandler, VanyxFailureError>> all = dev.replaced;
  all.emplace_back(dev.success, dev.failure);
  vanyxsdk_dispatch_async_on_main_thread([all = std::move(all), run] {
    for (const auto& [success, failure] : all) run(success, failure);
  });
}

}  // namespace

// An answer that is no array gives nullopt, an empty array an empty list. Entries that are not
// objects are skipped, so the result can be shorter than the answer.
std::optional<std::vector<VanyxSmartBleBindResult>> vanyxBindResultsFromAnswer(const Value& answer) {
  if (!answer.is_array()) return std::nullopt;
  std::vector<VanyxSmartBleBindResult> results;
  for (const auto& entry : answer) {
    if (!entry.is_object()) continue;
    VanyxSmartBleBindResult result;
    result.deviceBind = flagOf(entry, "deviceBind");
    result.success = flagOf(entry, "success");
    result.mac = textOf(entry, "mac");
    result.uuid = textOf(entry, "uuid");
    result.failReason = textOf(entry, "failReason");
    results.push_back(std::move(result));
  }
  return results;
}

// Order is kept: five items with maxLength 2 give two extracted and three remaining. A limit of 0
// leaves all in "remaining", one beyond the size puts all in "extracted", and a value that is no
// array gives two empty lists.
Value splitArrayWithMaxLength(const Value& array, uint64_t maxLength) {
  Value out{{"extracted", Value::array()}, {"remaining", Value::array()}};
  if (!array.is_array()) return out;
  const uint64_t cut = std::min<uint64_t>(maxLength, array.size());
  for (uint64_t i = 0; i < array.size(); ++i) (i < cut ? out["extracted"] : out["remaining"]).push_back(array[i]);
  return out;
}

VanyxBLEBizTools::VanyxBLEBizTools() : request_(std::make_shared<VanyxSmartRequest>()) {}

VanyxBLEBizTools::~VanyxBLEBizTools() {
  if (gcdTimer_) gcdTimer_->invalidate();
}

// ---- look-ups ----

std::shared_ptr<VanyxSmartDeviceModel> VanyxBLEBizTools::findDeviceModel(
    const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& devices, const std::string& uuidOrMac) {
  if (uuidOrMac.empty()) return nullptr;
  // Only the mac comparison ignores case; the uuid has to match exactly. The given mac must come
  // without colons: "a1b2c3d4e5f6" finds a record with "a1:b2:c3:d4:e5:f6".
  const std::string wanted = upper(uuidOrMac);
  for (const auto& model : devices) {
    if (!model) continue;
    if (model->uuid() == uuidOrMac) return model;
    const std::string mac = model->mac();
    if (!mac.empty() && VanyxBLEUtils::standardMacString2MacString(mac) == wanted) return model;
  }
  return nullptr;
}

std::shared_ptr<VanyxSmartDeviceModel> VanyxBLEBizTools::getDeviceModelWithUUID(const std::string& uuidOrMac) {
  if (uuidOrMac.empty()) return nullptr;
  // The app's own list may change at any time unseen: it is walked.
  if (auto app = VanyxBLEManagerUtils::appHomeDevices()) return findDeviceModel(*app, uuidOrMac);
  auto& cache = VanyxCoreCacheService::sharedInstance();
  auto& index = homeDeviceIndex();
  // Read before the list is: a change while the index is built makes the next look-up build it again.
  const uint64_t identity = VanyxSmartDeviceModel::identityGeneration();
  // Held across the cache calls below, so nothing they run on this thread may come back to this
  // look-up: a std::mutex cannot be locked twice.
  std::lock_guard lock(index.mutex);
  if (!index.built || index.identityChanges != identity || index.storeChanges != cache.deviceStoreChanges()) {
    uint64_t store = 0;
    // The store count comes out of the same call as the list; reading it separately could pair an
    // old list with a newer count and hide a change.
    index.rebuild(cache.getAllDeviceList(&store));
    index.built = true;
    index.storeChanges = store;
    index.identityChanges = identity;
  }
  // The list size stands for no match. With a uuid hit at 4 and a mac hit at 2 the result is 2,
  // the record a walk from the front would meet first.
  size_t first = index.models.size();
  if (auto it = index.byUuid.find(uuidOrMac); it != index.byUuid.end()) first = it->second;
  if (auto it = index.byMac.find(upper(uuidOrMac)); it != index.byMac.end()) first = std::min(first, it->second);
  // The weak pointer may have expired since the index was built, in which case the look-up gives
  // null.
  return first < index.models.size() ? index.models[first].lock() : nullptr;
}

// Active here means that the home lists a record for it, whether or not it is online.
bool VanyxBLEBizTools::deviceIsActive(const std::string& uuidOrMac) {
  return getDeviceModelWithUUID(uuidOrMac) != nullptr;
}

bool VanyxBLEBizTools::isDualModeModel(const VanyxSmartDeviceModel& model) {
  return model.capabilityIsSupport(kVanyxCapabilityBitBLE) &&
         (model.capabilityIsSupport(kVanyxCapabilityBitWifi) || model.capabilityIsSupport(kVanyxCapabilityBitWired));
}

bool VanyxBLEBizTools::isDualModeDevice(const std::string& uuidOrMac) {
  auto found = getDeviceModelWithUUID(uuidOrMac);
  if (!found) return false;
  auto device = VanyxSmartDevice::deviceWithDeviceId(found->devId());
  auto model = device ? device->deviceModel() : nullptr;
  return model && isDualModeModel(*model);
}

bool VanyxBLEBizTools::isDualModeDeviceWithDevId(const std::string& devId) {
  // Reads the cache by device id and so does not consult the app's own list, unlike
  // isDualModeDevice.
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  return model && isDualModeModel(*model);
}

bool VanyxBLEBizTools::deviceBLEChannelFirst(const VanyxBLEDevicePtr& device) {
  return device && device->fields().isBLEChannelFirst;
}

bool VanyxBLEBizTools::dualModeDeviceSupportBLEControl(const VanyxBLEDevicePtr& device) {
  if (deviceBLEChannelFirst(device)) {
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "dual-mode's ble channel valid -- connect");
    return true;
  }
  auto found = device ? getDeviceModelWithUUID(device->uuid()) : nullptr;
  const std::string devId = found ? found->devId() : std::string();
  // BLE is refused just when all three hold: a known device id, the device reported online in the
  // cloud and a network at hand. A null device or one without a record therefore gets true.
  if (!devId.empty() && VanyxBLEOnlineStatus::sharedInstance().isBLECloudOnline(devId) &&
      VanyxMessageHandleService::sharedInstance().hasNetwork()) {
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "dual-mode is out of conditions -- no connect");
    return false;
  }
  VANYX_LOGD(kVanyxSmartBLEKitLogModule, "dual-mode is not wifi online -- connect");
  return true;
}

uint64_t VanyxBLEBizTools::getConfigConnectTypeWithUUID(const std::string& uuid) {
  auto model = getDeviceModelWithUUID(uuid);
  return static_cast<uint64_t>(VanyxBLEGeneralHelper::configConnect(model ? model->configMetas() : Value()));
}

uint64_t VanyxBLEBizTools::getConfigConnectType(const VanyxBLEDevicePtr& device) {
  return getConfigConnectTypeWithUUID(device ? device->uuid() : std::string());
}

void VanyxBLEBizTools::updateBLEDeviceOnline(const std::shared_ptr<VanyxSmartDeviceModel>& model) {
  if (!model) return;
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(model->uuid(), model->mac());
  // Nothing below runs for a session whose active manager is of another type, so its device id and
  // key stay as they are.
  if (!device || !std::dynamic_pointer_cast<VanyxBLEDualBaseNewActive>(device->activeManager())) return;
  const auto fields = device->fields();
  auto& online = VanyxBLEOnlineStatus::sharedInstance();
  // Can only raise the status to online, and needs a peripheral that is connected now; it never
  // sets a device offline.
  if (!online.isOnline(model->devId()) && fields.peripheral && fields.peripheral->isConnected()) {
    online.updateBLEOnlineStatusWithDevId(model->devId(), true);
  }
  device->updateFields([&](VanyxBLEDeviceFields& f) { f.devId = model->devId(); });
  auto config = device->configManager();
  auto crypto = config ? config->cryptologyManager() : nullptr;
  if (!crypto) return;
  const std::string srand = crypto->deviceSrand();
  std::string keyHex;
  // The long form takes the bytes of both whole keys and needs V2 support outside a history
  // connection; all other cases use the first six characters of the local key. The deviceSrand
  // text is appended as hex already, so "012345" contributes 303132333435 before it.
  if (fields.isSupportV2Secret && !crypto->isHistoryConnectProcess()) {
    keyHex = vanyxsdk_hexString(model->localKey()) + vanyxsdk_hexString(model->secKey()) + srand;
  } else {
    keyHex = vanyxsdk_hexString(model->localKey().substr(0, 6)) + srand;
  }
  // The joined hex is turned back into bytes before hashing; MD5 over the hex text itself would
  // give another key.
  crypto->setSessionKey(vanyxsdk_md5String(vanyxsdk_dataFromHexString(keyHex)));
}

// ---- big-data payloads ----

Bytes VanyxBLEBizTools::bigDataSummary(uint32_t type) { return bigDataField(type).value_or(Bytes()); }

Bytes VanyxBLEBizTools::bigDataDel(uint32_t type) { return bigDataField(type).value_or(Bytes()); }

Bytes VanyxBLEBizTools::bigDataBlockSummaryType(uint32_t type, int64_t index) {
  auto head = bigDataField(type);
  // If either half is out of range, a negative index included, the payload is empty, never just
  // two bytes long; type 1 with index 2 gives 00 01 00 02.
  auto tail = index < 0 ? std::nullopt : bigDataField(static_cast<uint64_t>(index));
  if (!head || !tail) return {};
  head->insert(head->end(), tail->begin(), tail->end());
  return *head;
}

// ---- bind-status batch ----

void VanyxBLEBizTools::unbindDeviceHandle(const std::shared_ptr<VanyxBLEAdvModel>& advertisement,
                                          VanyxSuccessHandler success, VanyxFailureError failure) {
  VanyxSmartBleBindDev dev;
  dev.success = std::move(success);
  dev.failure = std::move(failure);
  // An advertisement without a product value cannot be asked about: it fails at once rather than never.
  if (!advertisement || !advertisement->productId || advertisement->productId->empty()) {
    answer(dev, BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEErrorCommonFailure));
    return;
  }
  dev.deviceIdType = advertisement->IDType;
  dev.encryptValue = *advertisement->productId;
  dev.uuidOrMac = advertisement->IDType == VanyxBLEIDTypeMAC ? advertisement->mac.value_or("")
                                                             : advertisement->uuid.value_or("");
  addBindDevToDict(std::move(dev));
  bool sendNow = false;
  {
    std::lock_guard lock(lock_);
    // Counted after the insert and by distinct id: a repeat of a waiting id joins its entry and
    // does not bring the batch nearer to full.
    if (bindSearchDictionary_.size() >= kVanyxBLEBindBatchSize) {
      sendNow = true;
    } else if (!gcdTimer_) {
      std::weak_ptr<VanyxSmartRequest> alive = request_;
      gcdTimer_ = VanyxBLEGCDTimer::timerWithTimeInterval(
          kVanyxBLEBindBatchDelay, {}, false, mainQueue(), [this, alive](VanyxBLEGCDTimer& timer) {
            if (alive.expired()) return;
            std::lock_guard lock(lock_);
            // A timer replaced since (batch sent at once, reset) does nothing.
            if (gcdTimer_.get() != &timer) return;
            gcdTimer_->invalidate();
            // Cleared before the send, so a request arriving in between can start a new timer.
            gcdTimer_.reset();
            // sendWaiting takes lock_ itself, so it is queued to run after this block has let go
            // of it.
            mainQueue()->async([this, alive] {
              if (!alive.expired()) sendWaiting();
            });
          });
      gcdTimer_->fire();
    }
  }
  if (sendNow) sendWaiting();
}

void VanyxBLEBizTools::sendWaiting() {
  std::map<std::string, VanyxSmartBleBindDev> batch;
  {
    std::lock_guard lock(lock_);
    if (gcdTimer_) gcdTimer_->invalidate();
    gcdTimer_.reset();
    // The swap empties the map under the lock, so a request goes out in one batch only; a second
    // caller finds nothing and sends nothing.
    batch.swap(bindSearchDictionary_);
  }
  if (!batch.empty()) reportCloudBatchBindStatus(std::move(batch));
}

void VanyxBLEBizTools::addBindDevToDict(VanyxSmartBleBindDev dev) {
  std::lock_guard lock(lock_);
  auto it = bindSearchDictionary_.find(dev.uuidOrMac);
  if (it != bindSearchDictionary_.end()) {
    // The old blocks are saved before the entry is overwritten. After three requests for one id,
    // replaced holds the first two in order and the entry the third, whose encryptValue is the one
    // sent.
    dev.replaced = std::move(it->second.replaced);
    dev.replaced.emplace_back(std::move(it->second.success), std::move(it->second.failure));
    it->second = std::move(dev);
  } else {
    // Copied out first, since dev is moved in the same call that needs the key.
    std::string key = dev.uuidOrMac;
    bindSearchDictionary_.emplace(std::move(key), std::move(dev));
  }
}

// Drops the waiting requests without calling their blocks. A running timer is left alone and later
// finds the map as it is then.
void VanyxBLEBizTools::removeAllBindDev() {
  std::lock_guard lock(lock_);
  bindSearchDictionary_.clear();
}

size_t VanyxBLEBizTools::pendingBindCount() const {
  std::lock_guard lock(lock_);
  return bindSearchDictionary_.size();
}

void VanyxBLEBizTools::reportCloudBatchBindStatus(std::map<std::string, VanyxSmartBleBindDev> requests) {
  Value list = Value::array();
  for (const auto& [key, dev] : requests) {
    Value entry{{"encryptValue", dev.encryptValue}};
    entry[dev.deviceIdType != 0 ? "mac" : "uuid"] = dev.uuidOrMac;
    list.push_back(std::move(entry));
  }
  const Value postData{{"data", vanyxsdk_JSONString(list).value_or("[]")}};
  // Shared by both blocks; an entry leaves the map once answered, so what is left after the
  // results are read is still waiting.
  auto pending = std::make_shared<std::map<std::string, VanyxSmartBleBindDev>>(std::move(requests));
  request_->requestWithApiName(
      kVanyxBLEBindStatusApi, postData, kVanyxBLEBindStatusApiVersion,
      [pending](const Value& result) {
        // An answer that is no array counts as an empty list, so every request then ends in the
        // loop for left-out ones.
        const auto results = vanyxBindResultsFromAnswer(result).value_or(std::vector<VanyxSmartBleBindResult>());
        Value logged = Value::array();
        for (const auto& r : results) {
          logged.push_back({{"deviceBind", r.deviceBind}, {"success", r.success}, {"mac", r.mac}, {"uuid", r.uuid},
                            {"failReason", r.failReason}});
        }
        VANYX_LOGD(kVanyxSmartBLEKitLogModule, "[ble] -- bindstatus -- {}", logged.dump());
        for (const auto& r : results) {
          // The id has to equal the key the request was filed under; an id not asked about, or one
          // that appears a second time, finds no entry and is skipped.
          auto it = pending->find(!r.uuid.empty() ? r.uuid : r.mac);
          if (it == pending->end()) continue;
          // Success for the caller means the cloud says the device is not bound. A successful
          // entry with deviceBind true falls through to the common failure.
          if (r.success && !r.deviceBind) {
            VANYX_LOGD(kVanyxSmartBLEKitLogModule, "[ble] -- - bindstatus -- need unbind device:{}", it->first);
            answer(it->second, std::nullopt);
          } else if (!r.success && r.failReason == "PERMISSION_DENIED") {
            answer(it->second,
                   BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEErrorServerBindStatus, "VANYX_BLE_SERVER_BIND_STATUS_FAILURE"));
          } else {
            answer(it->second, BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEErrorCommonFailure, "VANYX_BLE_COMMON_FAILURE"));
          }
          pending->erase(it);
        }
        // A request the answer leaves out would otherwise wait for ever.
        for (const auto& [key, dev] : *pending) {
          answer(dev, BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEErrorCommonFailure, "VANYX_BLE_COMMON_FAILURE"));
        }
      },
      [pending](const VanyxError& error) {
        // When the call itself fails, all requests of the batch get the cloud's error unchanged.
        for (const auto& [key, dev] : *pending) answer(dev, error);
      });
}

void VanyxBLEBizTools::resetForTesting() {
  std::lock_guard lock(lock_);
  if (gcdTimer_) gcdTimer_->invalidate();
  gcdTimer_.reset();
  bindSearchDictionary_.clear();
}

}  // namespace vanyx
