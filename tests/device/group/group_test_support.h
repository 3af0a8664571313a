// The group tests' shared pieces: a delegate that records every call with the thread it came on, group and
// member records for the caches, and the test cloud's group world next to its home world (whose upload
// signature the icon chain uses).
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "device/group/smart_group.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "testbed/cloud/world_groups.h"
#include "testbed/cloud/world_homes.h"
#include "testbed/support/main_queue.h"

namespace vanyx::grouptest {

// Records each delegate call as (name, argument).
class RecordingGroupDelegate : public VanyxSmartGroupDelegate {
 public:
  void groupInfoUpdate(VanyxSmartGroup& group) override { record("info", Value(group.groupId())); }
  void groupRemove(const std::string& groupId) override { record("remove", Value(groupId)); }
  void dpsUpdate(VanyxSmartGroup&, const Value& dps) override { record("dps", dps); }
  void dpCodesUpdate(VanyxSmartGroup&, const Value& codes) override { record("dpCodes", codes); }
  void addResponseCode(VanyxSmartGroup&, const Value& rets) override { record("add", rets); }
  void removeResponseCode(VanyxSmartGroup&, const Value& rets) override { record("removeCodes", rets); }

  std::vector<std::pair<std::string, Value>> calls() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool allOnMain() {
    std::lock_guard lock(mutex_);
    return onMain_;
  }

 private:
  void record(const char* name, Value value) {
    std::lock_guard lock(mutex_);
    onMain_ = onMain_ && isMainThread();
    calls_.emplace_back(name, std::move(value));
  }
  std::mutex mutex_;
  std::vector<std::pair<std::string, Value>> calls_;
  bool onMain_ = true;
};

// A group record as the cloud sends it.
inline Value groupJson(int64_t id, uint64_t type, const std::string& productId = "gp1") {
  return Value{{"id", id},          {"name", "Group " + std::to_string(id)},
               {"productId", productId}, {"productVer", "1.0.0"},
               {"type", type},      {"homeId", 5},
               {"meshId", type == 2 || type == 6 ? "gw1" : ""},
               {"localId", type == 2 ? "7" : ""}};
}

// A group product with DP 1 (boolean, rw) and DP 2 (value 0..100, rw) in its schema.
inline Value groupProductJson(const std::string& productId = "gp1") {
  return Value{{"id", productId},
               {"productVer", "1.0.0"},
               {"schemaInfo",
                {{"schema",
                  R"([{"id":1,"code":"switch","mode":"rw","type":"obj","property":{"type":"bool"}},)"
                  R"({"id":2,"code":"bright","mode":"rw","type":"obj","property":{"type":"value","min":0,"max":100,"scale":0,"step":1}}])"}}}};
}

inline void settleGroupCache() {
  if (auto queue = VanyxCoreCacheService::sharedInstance().serialQueue()) queue->sync([] {});
}

// Caches the group record and its members, and answers the cached record.
inline std::shared_ptr<VanyxSmartGroupModel> cacheGroup(const Value& json, std::vector<std::string> members = {}) {
  auto& cache = VanyxCoreCacheService::sharedInstance();
  auto model = VanyxSmartGroupModel::modelWithJSON(json);
  cache.addGroupModel(model);
  settleGroupCache();
  const int64_t id = json["id"].get<int64_t>();
  cache.updateDeviceGroupRelationWithDeviceList(std::move(members), id, false);
  settleGroupCache();
  return cache.getGroupInfoWithGroupId(id);
}

inline void cacheGroupProduct(const Value& product) {
  VanyxCoreCacheService::sharedInstance().updateGroupProductList(Value::array({product}));
  settleGroupCache();
}

// A Zigbee sub-device of gateway gw1 with its node id and DPs.
inline std::shared_ptr<VanyxSmartDeviceModel> cacheZigbeeMember(const std::string& devId, const std::string& nodeId,
                                                                Value dps) {
  Value json{{"devId", devId}, {"productId", "gp1"}, {"parentId", "gw1"}, {"nodeId", nodeId},
             {"pv", "2.2"},    {"dps", std::move(dps)},
             {"schema", R"([{"id":1,"code":"switch","mode":"rw","type":"obj","property":{"type":"bool"}},)"
                        R"({"id":2,"code":"bright","mode":"rw","type":"obj","property":{"type":"value","min":0,"max":100,"scale":0,"step":1}},)"
                        R"({"id":3,"code":"mode","mode":"rw","type":"obj","property":{"type":"value","min":0,"max":100,"scale":0,"step":1}}])"}};
  auto model = VanyxSmartDeviceModel::modelWithJSON(json);
  VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
  settleGroupCache();
  return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
}

}  // namespace vanyx::grouptest
