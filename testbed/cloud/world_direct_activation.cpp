#include "testbed/cloud/world_direct_activation.h"

#include <map>
#include <mutex>

namespace vanyx::testbed {

struct WorldDirectActivation::Store {
  std::mutex mutex;
  std::map<std::string, Value> records;  // uuid -> record
};

WorldDirectActivation::WorldDirectActivation(TestCloud& cloud) : store_(std::make_shared<Store>()) {
  cloud.on("m.vanyx.device.local.device.active", "1.1", [store = store_](const CloudCall& call) {
    const std::string uuid = call.postData.is_object() && call.postData.contains("uuid") &&
                                     call.postData["uuid"].is_string()
                                 ? call.postData["uuid"].get<std::string>()
                                 : std::string();
    std::lock_guard lock(store->mutex);
    auto it = store->records.find(uuid);
    if (it == store->records.end()) return CloudReply::fail("DEVICE_NOT_FOUND", "no device with this uuid");
    return CloudReply::ok(it->second);
  });
}

void WorldDirectActivation::addDevice(const std::string& uuid, Value record) {
  std::lock_guard lock(store_->mutex);
  store_->records[uuid] = std::move(record);
}

}  // namespace vanyx::testbed
