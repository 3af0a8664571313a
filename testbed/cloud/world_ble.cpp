#include "testbed/cloud/world_ble.h"

#include <map>
#include <mutex>
#include <optional>

namespace vanyx::testbed {

struct WorldBle::Store {
  mutable std::mutex mutex;
  std::map<std::string, BindState> states;
  std::optional<std::string> failCode;
  Value extra = Value::array();
  std::vector<Value> batches;
};

WorldBle::WorldBle(TestCloud& cloud) : store_(std::make_shared<Store>()) {
  std::weak_ptr<Store> weak = store_;
  cloud.on("m.vanyx.device.bind.status.get.batch", "1.0", [weak](const CloudCall& call) {
    auto s = weak.lock();
    if (!s) return CloudReply::fail("SERVICE_BUSY", "world gone");
    // The request list travels as JSON text under "data".
    Value requests = Value::array();
    if (call.postData.is_object() && call.postData.contains("data") && call.postData["data"].is_string()) {
      requests = Value::parse(call.postData["data"].get<std::string>(), nullptr, false);
    }
    if (!requests.is_array()) return CloudReply::fail("PARAM_ILLEGAL", "data is no list");
    std::lock_guard lock(s->mutex);
    s->batches.push_back(requests);
    if (s->failCode) return CloudReply::fail(*s->failCode, "bind status unavailable");
    Value results = Value::array();
    for (const auto& request : requests) {
      if (!request.is_object()) continue;
      const bool byMac = request.contains("mac");
      const std::string id = request.value(byMac ? "mac" : "uuid", "");
      auto it = s->states.find(id);
      const BindState state = it == s->states.end() ? BindState::bound : it->second;
      if (state == BindState::leftOut) continue;
      Value result{{byMac ? "mac" : "uuid", id}};
      result["success"] = state != BindState::permissionDenied;
      result["deviceBind"] = state == BindState::bound;
      if (state == BindState::permissionDenied) result["failReason"] = "PERMISSION_DENIED";
      results.push_back(std::move(result));
    }
    for (const auto& extra : s->extra) results.push_back(extra);
    return CloudReply::ok(results);
  });
}

void WorldBle::setBindState(const std::string& uuidOrMac, BindState state) {
  std::lock_guard lock(store_->mutex);
  store_->states[uuidOrMac] = state;
}

void WorldBle::failBindStatus(const std::string& code) {
  std::lock_guard lock(store_->mutex);
  store_->failCode = code;
}

void WorldBle::restoreBindStatus() {
  std::lock_guard lock(store_->mutex);
  store_->failCode.reset();
}

void WorldBle::addExtraBindResult(Value result) {
  std::lock_guard lock(store_->mutex);
  store_->extra.push_back(std::move(result));
}

std::vector<Value> WorldBle::bindStatusBatches() const {
  std::lock_guard lock(store_->mutex);
  return store_->batches;
}

}  // namespace vanyx::testbed
