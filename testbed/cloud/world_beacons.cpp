#include "testbed/cloud/world_beacons.h"

#include <map>
#include <mutex>

#include "foundation/random.h"

namespace vanyx::testbed {

struct WorldBeacons::Store {
  std::mutex mutex;
  struct Mesh {
    std::string meshId;
    std::string key;
  };
  std::map<int64_t, Mesh> homes;
  uint32_t nextNode = 0x12;
  std::map<std::string, std::string> failures;

  Mesh& mesh(int64_t homeId) {
    auto& m = homes[homeId];
    if (m.meshId.empty()) {
      m.meshId = "bm" + std::to_string(homeId);
      static const char* digits = "0123456789abcdef";
      for (int i = 0; i < 32; ++i) m.key.push_back(digits[vanyxsdk_randomUInt32() % 16]);
    }
    return m;
  }
};

WorldBeacons::WorldBeacons(TestCloud& cloud) : store_(std::make_shared<Store>()) {
  auto store = store_;
  cloud.on(kMeshCreateApi, "1.0", [store](const CloudCall& call) {
    std::lock_guard lock(store->mutex);
    if (auto f = store->failures.find(kMeshCreateApi); f != store->failures.end()) return CloudReply::fail(f->second);
    auto gid = call.query.find("gid");
    if (gid == call.query.end()) return CloudReply::fail("PARAM_ILLEGAL", "gid");
    const auto& mesh = store->mesh(std::stoll(gid->second));
    Value result = Value::object();
    result["meshId"] = mesh.meshId;
    result["appKey"] = mesh.key;
    return CloudReply::ok(result);
  });
  cloud.on(kNodeAllocApi, "1.0", [store](const CloudCall& call) {
    std::lock_guard lock(store->mutex);
    if (auto f = store->failures.find(kNodeAllocApi); f != store->failures.end()) return CloudReply::fail(f->second);
    if (!call.postData.is_object() || !call.postData.contains("meshId")) return CloudReply::fail("PARAM_ILLEGAL", "meshId");
    return CloudReply::ok(Value(store->nextNode++));
  });
  auto answer = [store](const std::string& api) {
    return [store, api](const CloudCall&) {
      std::lock_guard lock(store->mutex);
      if (auto f = store->failures.find(api); f != store->failures.end()) return CloudReply::fail(f->second, "refused");
      return CloudReply::ok(true);
    };
  };
  for (const char* version : {"1.0", "3.0", "4.0"}) cloud.on(kDpReportApi, version, answer(kDpReportApi));
  cloud.on(kDpReportFilterApi, "1.0", answer(kDpReportFilterApi));
  for (const char* version : {"1.0", "2.0"}) cloud.on(kBatchReportApi, version, answer(kBatchReportApi));
  cloud.on(kDeviceResetApi, "3.0", answer(kDeviceResetApi));
}

std::string WorldBeacons::meshId(int64_t homeId) {
  std::lock_guard lock(store_->mutex);
  return store_->mesh(homeId).meshId;
}

std::string WorldBeacons::beaconKey(int64_t homeId) {
  std::lock_guard lock(store_->mutex);
  return store_->mesh(homeId).key;
}

void WorldBeacons::setNextNode(uint32_t node) {
  std::lock_guard lock(store_->mutex);
  store_->nextNode = node;
}

void WorldBeacons::failApi(const std::string& apiName, std::optional<std::string> code) {
  std::lock_guard lock(store_->mutex);
  if (code) {
    store_->failures[apiName] = *code;
  } else {
    store_->failures.erase(apiName);
  }
}

}  // namespace vanyx::testbed
