#include "beacon/peripheral_manager/b_node_sn_config.h"

#include "beacon/command/beacon_frame_utils.h"
#include "beacon/peripheral_manager/b_local_encryption.h"
#include "ble/frame/ble_utils.h"
#include "cloud_api/smart_request.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

uint64_t VanyxBNodeSnModel::sn() {
  uint64_t next;
  {
    std::lock_guard lock(snLock_);
    sn_ = sn_ < 65535 ? sn_ + 1 : 0;
    next = sn_;
  }
  if (auto delegate = snUpdateDelegate.lock()) delegate->updateLocalSnModelWithHomdId(homeId);
  return next;
}

void VanyxBNodeSnModel::setSn(uint64_t sn) {
  std::lock_guard lock(snLock_);
  sn_ = sn;
}

uint64_t VanyxBNodeSnModel::currentSn() const {
  std::lock_guard lock(snLock_);
  return sn_;
}

Value VanyxBNodeSnModel::modeToDict() const {
  Value dict = Value::object();
  dict["homeId"] = homeId;
  if (!meshId.empty()) dict["meshId"] = meshId;
  if (!nodeId.empty()) dict["nodeId"] = nodeId;
  dict["sn"] = currentSn();
  if (!beaconKey.empty()) dict["beaconKey"] = beaconKey;
  return dict;
}

std::shared_ptr<VanyxBNodeSnModel> VanyxBNodeSnModel::fromDict(const Value& dict) {
  if (!dict.is_object() || dict.empty()) return nullptr;
  auto model = std::make_shared<VanyxBNodeSnModel>();
  auto text = [&](const char* key) {
    auto it = dict.find(key);
    return it != dict.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (auto it = dict.find("homeId"); it != dict.end() && it->is_number_integer()) model->homeId = it->get<int64_t>();
  model->meshId = text("meshId");
  model->nodeId = text("nodeId");
  model->beaconKey = text("beaconKey");
  if (auto it = dict.find("sn"); it != dict.end() && it->is_number_unsigned()) {
    model->setSn(it->get<uint64_t>() & 0xFFFF);
  }
  return model;
}

std::shared_ptr<VanyxBNodeSnConfig> VanyxBNodeSnConfig::create() {
  return std::shared_ptr<VanyxBNodeSnConfig>(new VanyxBNodeSnConfig());
}

std::string VanyxBNodeSnConfig::storeName(int64_t homeId) { return "beaconMeshId-" + std::to_string(homeId); }

void VanyxBNodeSnConfig::queryNodeWithHomeId(int64_t homeId, const std::optional<std::string>& meshId, Result result) {
  if (!result) return;
  if (homeId <= 0) {
    // Answered rather than dropped: the quick-beacon operations waiting for a record then fail at once.
    result(nullptr, vanyxbErrorWithCode(VanyxBeaconErrorInvalidParameter, "invalid home id"));
    return;
  }
  if (auto cached = getNodeSnModelWithHomeId(homeId)) {
    result(cached, std::nullopt);
    return;
  }
  if (auto saved = VanyxBLocalEncryption::getLocalEncryptionUserDefalutData(storeName(homeId))) {
    if (auto model = VanyxBNodeSnModel::fromDict(*saved)) {
      model->homeId = homeId;
      model->snUpdateDelegate = weak_from_this();
      std::shared_ptr<VanyxBNodeSnModel> kept;
      {
        std::lock_guard lock(nodeModeLock_);
        // Another thread may have cached the home meanwhile: its record (and serial) wins.
        kept = nodeSnDictionary_.try_emplace(homeId, model).first->second;
      }
      result(kept, std::nullopt);
      return;
    }
  }
  if (meshId) {
    auto bare = std::make_shared<VanyxBNodeSnModel>();
    bare->homeId = homeId;
    bare->meshId = *meshId;
    result(bare, std::nullopt);
    return;
  }
  bool first = false;
  {
    std::lock_guard lock(nodeModeLock_);
    auto& waiting = pending_[homeId];
    first = waiting.empty();
    waiting.push_back(std::move(result));
  }
  if (first) askCloud(homeId);
}

void VanyxBNodeSnConfig::askCloud(int64_t homeId) {
  auto self = shared_from_this();
  auto model = std::make_shared<VanyxBNodeSnModel>();
  model->homeId = homeId;
  model->snUpdateDelegate = weak_from_this();
  auto request = std::make_shared<VanyxSmartRequest>();
  Value getData = Value::object();
  getData["gid"] = homeId;
  request->requestWithApiName(
      kVanyxBBeaconMeshCreateApi, Value::object(), getData, "1.0",
      [self, model, request, homeId](const Value& answer) {
        if (answer.is_object()) {
          if (auto it = answer.find("meshId"); it != answer.end() && it->is_string()) model->meshId = it->get<std::string>();
          if (auto it = answer.find("appKey"); it != answer.end() && it->is_string()) model->beaconKey = it->get<std::string>();
        }
        Value post = Value::object();
        post["meshId"] = model->meshId;
        request->requestWithApiName(
            kVanyxBBeaconMeshSourceIdAllocApi, post, "1.0",
            [self, model, homeId](const Value& node) {
              if (!node.is_number_integer()) {
                self->finishCloud(homeId, model,
                                  vanyxbErrorWithCode(VanyxBeaconErrorInvalidResponse, "invalid node id answer"));
                return;
              }
              model->nodeId = VanyxBLEUtils::ToHex(static_cast<uint32_t>(node.get<int64_t>()));
              model->setSn(0);
              self->finishCloud(homeId, model, std::nullopt);
            },
            [self, model, homeId](const VanyxError& error) {
              VANYX_LOGI(kVanyxSmartBeaconKitLogModule, "[beaconkit] -- node error -- node id failure");
              self->finishCloud(homeId, model, error);
            });
      },
      [self, model, homeId](const VanyxError& error) {
        VANYX_LOGI(kVanyxSmartBeaconKitLogModule, "[beaconkit] -- beacon error -- mesh id failure");
        self->finishCloud(homeId, model, error);
      });
}

void VanyxBNodeSnConfig::finishCloud(int64_t homeId, std::shared_ptr<VanyxBNodeSnModel> model,
                                     std::optional<VanyxError> error) {
  std::vector<Result> waiting;
  if (error) {
    // Handed out for the one reader that needs only the mesh id; never cached, so the next query retries.
    model->nodeId = std::string(kVanyxBNoNodeId);
    model->setSn(0);
    model->snUpdateDelegate.reset();
    std::lock_guard lock(nodeModeLock_);
    waiting.swap(pending_[homeId]);
    pending_.erase(homeId);
  } else {
    std::lock_guard lock(nodeModeLock_);
    nodeSnDictionary_[homeId] = model;
    waiting.swap(pending_[homeId]);
    pending_.erase(homeId);
  }
  if (!error) saveFileWithNodeSnModel(*model);
  for (auto& result : waiting) result(model, error);
}

void VanyxBNodeSnConfig::updateBeaconKey(const std::string& beaconKey, int64_t homeId) {
  if (homeId <= 0) return;
  std::lock_guard lock(nodeModeLock_);
  if (auto it = nodeSnDictionary_.find(homeId); it != nodeSnDictionary_.end()) it->second->beaconKey = beaconKey;
}

void VanyxBNodeSnConfig::saveCacheWithNodeSnModel(const std::shared_ptr<VanyxBNodeSnModel>& model) {
  if (!model) return;
  std::lock_guard lock(nodeModeLock_);
  nodeSnDictionary_[model->homeId] = model;
}

void VanyxBNodeSnConfig::saveFileWithNodeSnModel(const VanyxBNodeSnModel& model) {
  // The saved form is read under the lock, so of two serial uses racing the later one is written last.
  std::lock_guard lock(nodeModeLock_);
  const Value dict = model.modeToDict();
  VanyxBLocalEncryption::saveLocalEncryptionUserDefalutData(dict, storeName(model.homeId));
}

std::shared_ptr<VanyxBNodeSnModel> VanyxBNodeSnConfig::getNodeSnModelWithHomeId(int64_t homeId) {
  std::lock_guard lock(nodeModeLock_);
  auto it = nodeSnDictionary_.find(homeId);
  return it == nodeSnDictionary_.end() ? nullptr : it->second;
}

void VanyxBNodeSnConfig::updateLocalSnModelWithHomdId(int64_t homeId) {
  if (homeId < 1) return;
  if (auto model = getNodeSnModelWithHomeId(homeId)) saveFileWithNodeSnModel(*model);
}

}  // namespace vanyx
