#include "testbed/cloud/world_sub_devices.h"

#include <map>
#include <mutex>
#include <optional>

#include "testbed/cloud/world_homes.h"

namespace vanyx::testbed {

struct WorldSubDevices::Store {
  mutable std::mutex mutex;
  std::map<std::string, Value> answers;        // API -> result
  std::map<std::string, std::string> failures;  // API -> cloud code
  std::map<std::string, Value> accessories;     // uuid -> result
  std::map<std::string, std::vector<Value>> calls;
  WorldHomes* homes = nullptr;
  std::function<void(const std::string&, const std::string&)> moved;
};

namespace {

// The "followers" text: a JSON array of objects with a "devId" (and "nodeId"), or of device id strings.
bool subWorldFollowersValid(const Value& post, bool idsOnly) {
  if (!post.is_object() || !post.value("followers", Value()).is_string()) return false;
  if (!post.value("leaderDevId", Value()).is_string() || post["leaderDevId"].get<std::string>().empty()) return false;
  const Value followers = Value::parse(post["followers"].get<std::string>(), nullptr, false);
  if (!followers.is_array() || followers.empty()) return false;
  for (const auto& f : followers) {
    if (idsOnly ? !f.is_string() : !(f.is_object() && f.value("devId", Value()).is_string())) return false;
  }
  return true;
}

}  // namespace

WorldSubDevices::WorldSubDevices(TestCloud& cloud, WorldHomes& homes) : store_(std::make_shared<Store>()) {
  store_->homes = &homes;
  std::weak_ptr<Store> weak = store_;
  for (const char* api : {"m.vanyx.ble.follower.pre.bind", "m.vanyx.ble.follower.bind", "m.vanyx.ble.follower.unbind"}) {
    const std::string name = api;
    const bool idsOnly = name == "m.vanyx.ble.follower.unbind";
    cloud.on(name, "1.0", [weak, name, idsOnly](const CloudCall& call) {
      auto store = weak.lock();
      if (!store) return CloudReply::fail("SERVICE_BUSY");
      std::lock_guard lock(store->mutex);
      store->calls[name].push_back(call.postData);
      if (auto f = store->failures.find(name); f != store->failures.end()) return CloudReply::fail(f->second);
      if (!subWorldFollowersValid(call.postData, idsOnly)) return CloudReply::fail("PARAM_ERROR", "followers");
      if (auto a = store->answers.find(name); a != store->answers.end()) return CloudReply::ok(a->second);
      return CloudReply::ok(true);
    });
  }
  cloud.on("vanyx.m.device.fitting.create", "2.0", [weak](const CloudCall& call) {
    auto store = weak.lock();
    if (!store) return CloudReply::fail("SERVICE_BUSY");
    std::lock_guard lock(store->mutex);
    const std::string name = "vanyx.m.device.fitting.create";
    store->calls[name].push_back(call.postData);
    if (auto f = store->failures.find(name); f != store->failures.end()) return CloudReply::fail(f->second);
    const Value& post = call.postData;
    for (const char* key : {"uuid", "productId", "devId", "activeMode", "encryptedType", "encryptedData", "firmwareInfo"}) {
      if (!post.is_object() || !post.value(key, Value()).is_string()) return CloudReply::fail("PARAM_ERROR", key);
    }
    if (!Value::parse(post["firmwareInfo"].get<std::string>(), nullptr, false).is_array()) {
      return CloudReply::fail("PARAM_ERROR", "firmwareInfo");
    }
    auto it = store->accessories.find(post["uuid"].get<std::string>());
    if (it == store->accessories.end()) {
      return CloudReply::ok(Value{{"activeResult", false}, {"failedReason", "unknown accessory"}});
    }
    return CloudReply::ok(it->second);
  });
  for (const char* api : {"vanyx.m.device.relation.update", "vanyx.m.device.relation.update.for.ble",
                          "vanyx.m.device.relation.update.for.beacon"}) {
    const std::string name = api;
    cloud.on(name, "2.0", [weak, name](const CloudCall& call) {
      auto store = weak.lock();
      if (!store) return CloudReply::fail("SERVICE_BUSY");
      std::function<void(const std::string&, const std::string&)> moved;
      std::vector<std::string> devIds;
      std::string target;
      {
        std::lock_guard lock(store->mutex);
        store->calls[name].push_back(call.postData);
        if (auto f = store->failures.find(name); f != store->failures.end()) return CloudReply::fail(f->second);
        const Value& post = call.postData;
        if (!post.is_object() || !post.value("sourceMeshId", Value()).is_string() ||
            !post.value("targetMeshId", Value()).is_string()) {
          return CloudReply::fail("PARAM_ERROR", "meshId");
        }
        target = post["targetMeshId"].get<std::string>();
        const bool mesh = name == "vanyx.m.device.relation.update";
        const Value list = post.value(mesh ? "nodeIds" : "nodes", Value());
        if (!list.is_array()) return CloudReply::fail("PARAM_ERROR", "nodes");
        const char* key = name == "vanyx.m.device.relation.update.for.ble" ? "uuid" : "mac";
        for (const auto& entry : list) {
          if (mesh) {
            if (!entry.is_string()) return CloudReply::fail("PARAM_ERROR", "nodeIds");
          } else if (!entry.is_object() || !entry.value("devId", Value()).is_string() ||
                     !entry.value(key, Value()).is_string()) {
            return CloudReply::fail("PARAM_ERROR", key);
          } else {
            devIds.push_back(entry["devId"].get<std::string>());
          }
        }
        moved = store->moved;
        // A mesh device's move names its node ids: the hook is told the node id.
        if (mesh) {
          for (const auto& entry : list) devIds.push_back(entry.get<std::string>());
        }
      }
      // A removal ("targetMeshId" empty for BLE and beacon devices) takes the device out of its gateway.
      if (moved) {
        for (const auto& id : devIds) moved(id, target);
      }
      return CloudReply::ok(true);
    });
  }
}

void WorldSubDevices::onRelationMoved(std::function<void(const std::string&, const std::string&)> moved) {
  std::lock_guard lock(store_->mutex);
  store_->moved = std::move(moved);
}

void WorldSubDevices::answerWith(const std::string& apiName, Value result) {
  std::lock_guard lock(store_->mutex);
  store_->answers[apiName] = std::move(result);
}
void WorldSubDevices::failWith(const std::string& apiName, const std::string& code) {
  std::lock_guard lock(store_->mutex);
  store_->failures[apiName] = code;
}
void WorldSubDevices::restore(const std::string& apiName) {
  std::lock_guard lock(store_->mutex);
  store_->answers.erase(apiName);
  store_->failures.erase(apiName);
}
void WorldSubDevices::acceptAccessory(const std::string& uuid, const std::string& nodeId, const std::string& devId) {
  answerAccessory(uuid, Value{{"activeResult", true}, {"nodeId", nodeId}, {"devId", devId}});
}
void WorldSubDevices::refuseAccessory(const std::string& uuid, const std::string& reason) {
  answerAccessory(uuid, Value{{"activeResult", false}, {"failedReason", reason}});
}
void WorldSubDevices::answerAccessory(const std::string& uuid, Value result) {
  std::lock_guard lock(store_->mutex);
  store_->accessories[uuid] = std::move(result);
}
std::vector<Value> WorldSubDevices::callsOf(const std::string& apiName) const {
  std::lock_guard lock(store_->mutex);
  auto it = store_->calls.find(apiName);
  return it == store_->calls.end() ? std::vector<Value>{} : it->second;
}

}  // namespace vanyx::testbed
