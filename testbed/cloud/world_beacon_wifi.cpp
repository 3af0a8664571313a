#include "testbed/cloud/world_beacon_wifi.h"

#include <map>
#include <mutex>

namespace vanyx::testbed {

struct WorldBeaconWiFi::Store {
  std::mutex mutex;
  std::map<std::string, Value> answers;  // mac -> entry
  std::vector<Value> requests;
};

WorldBeaconWiFi::WorldBeaconWiFi(TestCloud& cloud) : store_(std::make_shared<Store>()) {
  std::weak_ptr<Store> weak = store_;
  cloud.on("m.vanyx.fa.config.batch.get", "1.0", [weak](const CloudCall& call) {
    auto store = weak.lock();
    if (!store) return CloudReply::fail("SERVICE_BUSY", "gone");
    const Value list = call.postData.is_object() ? call.postData.value("jsonParam", Value()) : Value();
    if (!list.is_array()) return CloudReply::fail("PARAM_ILLEGAL", "jsonParam is no list");
    std::lock_guard lock(store->mutex);
    store->requests.push_back(list);
    Value answer = Value::object();
    for (const auto& entry : list) {
      if (!entry.is_object() || !entry.value("mac", Value()).is_string()) continue;
      const std::string mac = entry["mac"].get<std::string>();
      auto it = store->answers.find(mac);
      if (it != store->answers.end()) answer[mac] = it->second;
    }
    return CloudReply::ok(answer);
  });
}

void WorldBeaconWiFi::authorise(const std::string& mac, const std::string& uuid, Value fields) {
  Value entry = fields.is_object() ? std::move(fields) : Value::object();
  entry["uuid"] = uuid;
  std::lock_guard lock(store_->mutex);
  store_->answers[mac] = std::move(entry);
}

void WorldBeaconWiFi::refuse(const std::string& mac, const std::string& uuid, const std::string& code) {
  std::lock_guard lock(store_->mutex);
  store_->answers[mac] = Value{{"uuid", uuid}, {"errorCode", code}};
}

std::vector<Value> WorldBeaconWiFi::requests() const {
  std::lock_guard lock(store_->mutex);
  return store_->requests;
}

}  // namespace vanyx::testbed
