#include "testbed/cloud/world_beacons.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>

#include "foundation/random.h"
#include "foundation/value_convert.h"

namespace vanyx::testbed {

namespace {
// Hex digits in either case name the same bytes.
std::string lowerText(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}
}  // namespace

struct WorldBeacons::Store {
  std::mutex mutex;
  struct Mesh {
    std::string meshId;
    std::string key;
  };
  std::map<int64_t, Mesh> homes;
  uint32_t nextNode = 0x12;
  std::map<std::string, std::string> failures;
  struct V1 {
    Value record;
    std::string beaconKey;
    std::optional<std::string> encryptedData;
    bool registered = false;
    std::string nodeId, localKey, beaconExt;  // quick beacons
  };
  std::map<std::string, V1> v1;  // by MAC
  std::optional<Value> activationAnswer;
  std::function<void(int64_t, const Value&)> registrationListener;
  std::function<void(const std::string&)> removalListener;
  std::map<std::string, Value> preactiveAnswers;  // by MAC
  std::vector<std::string> resets;
  TestCloud* cloud = nullptr;
  int64_t nextGroup = 5001;
  uint32_t nextAddress = 0x21;
  std::map<std::string, std::vector<std::string>> groups;  // group id to members
  std::map<std::string, std::vector<std::string>> stale;   // device id to stale addresses

  std::optional<CloudReply> failure(const std::string& api) {
    if (auto f = failures.find(api); f != failures.end()) return CloudReply::fail(f->second, "refused");
    return std::nullopt;
  }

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
  store->cloud = &cloud;
  cloud.on(kDeviceResetApi, "3.0", [store](const CloudCall& call) {
    std::lock_guard lock(store->mutex);
    if (auto f = store->failure(kDeviceResetApi)) return *f;
    const std::string devId = call.postData.is_object() ? call.postData.value("devId", std::string()) : std::string();
    store->resets.push_back(devId);
    for (auto& [mac, device] : store->v1) {
      if (device.record.value("devId", std::string()) == devId) device.registered = false;
    }
    if (store->removalListener) store->removalListener(devId);
    return CloudReply::ok(true);
  });
  cloud.on(kBeaconActiveApi, "1.0", [store](const CloudCall& call) {
    std::lock_guard lock(store->mutex);
    if (auto f = store->failure(kBeaconActiveApi)) return *f;
    if (store->activationAnswer) return CloudReply::ok(*store->activationAnswer);
    if (!call.postData.is_object() || !call.query.contains("gid")) return CloudReply::fail("PARAM_ILLEGAL", "gid");
    auto it = store->v1.find(call.postData.value("mac", std::string()));
    if (it == store->v1.end()) return CloudReply::fail("DEVICE_NOT_EXIST", "unknown device");
    if (it->second.encryptedData && lowerText(call.postData.value("encryptedData", std::string())) !=
                                        lowerText(*it->second.encryptedData))
      return CloudReply::fail("PARAM_ILLEGAL", "encryptedData");
    it->second.registered = true;
    it->second.record["homeId"] = std::stoll(call.query.at("gid"));
    if (store->registrationListener) {
      store->registrationListener(it->second.record["homeId"].get<int64_t>(), it->second.record);
    }
    return CloudReply::ok(Value{{"devId", it->second.record.value("devId", std::string())}, {"beaconKey", it->second.beaconKey}});
  });
  cloud.on(kPreactiveApi, "1.0", [store](const CloudCall& call) {
    std::lock_guard lock(store->mutex);
    if (auto f = store->failure(kPreactiveApi)) return *f;
    const std::string mac = call.postData.is_object() ? call.postData.value("mac", std::string()) : std::string();
    if (auto a = store->preactiveAnswers.find(mac); a != store->preactiveAnswers.end()) return CloudReply::ok(a->second);
    auto it = store->v1.find(mac);
    if (it == store->v1.end() || it->second.nodeId.empty()) return CloudReply::fail("DEVICE_NOT_EXIST", "unknown device");
    return CloudReply::ok(Value{{"devId", it->second.record.value("devId", std::string())},
                                {"beaconKey", it->second.beaconKey},
                                {"beaconNodeId", it->second.nodeId},
                                {"localKey", it->second.localKey}});
  });
  cloud.on(kBluActiveApi, "1.0", [store](const CloudCall& call) {
    std::lock_guard lock(store->mutex);
    if (auto f = store->failure(kBluActiveApi)) return *f;
    if (store->activationAnswer) return CloudReply::ok(*store->activationAnswer);
    if (!call.postData.is_object() || !call.query.contains("gid")) return CloudReply::fail("PARAM_ILLEGAL", "gid");
    auto it = store->v1.find(call.postData.value("mac", std::string()));
    if (it == store->v1.end() || it->second.nodeId.empty()) return CloudReply::fail("DEVICE_NOT_EXIST", "unknown device");
    const Value option = Value::parse(call.postData.value("protocolOpt", std::string("{}")), nullptr, false);
    if (!option.is_object() || lowerText(option.value("beaconExt", std::string())) != lowerText(it->second.beaconExt))
      return CloudReply::fail("PARAM_ILLEGAL", "beaconExt");
    it->second.registered = true;
    it->second.record["homeId"] = std::stoll(call.query.at("gid"));
    if (store->registrationListener) {
      store->registrationListener(it->second.record["homeId"].get<int64_t>(), it->second.record);
    }
    return CloudReply::ok(Value{{"devId", it->second.record.value("devId", std::string())}});
  });
  cloud.on(kBindingStatusApi, "2.0", [store](const CloudCall& call) {
    std::lock_guard lock(store->mutex);
    if (auto f = store->failure(kBindingStatusApi)) return *f;
    auto it = store->v1.find(call.postData.is_object() ? call.postData.value("mac", std::string()) : std::string());
    return CloudReply::ok(it != store->v1.end() && it->second.registered ? 1 : 0);
  });
}

void WorldBeacons::addV1Device(const std::string& mac, Value record, std::string beaconKey,
                               std::optional<std::string> encryptedData) {
  std::lock_guard lock(store_->mutex);
  Store::V1 device;
  device.record = std::move(record);
  device.beaconKey = std::move(beaconKey);
  device.encryptedData = std::move(encryptedData);
  store_->v1[mac] = std::move(device);
}

void WorldBeacons::addQuickDevice(const std::string& mac, Value record, std::string beaconKey, std::string nodeId,
                                  std::string localKey, std::string beaconExt) {
  std::lock_guard lock(store_->mutex);
  Store::V1 device;
  device.record = std::move(record);
  device.beaconKey = std::move(beaconKey);
  device.nodeId = std::move(nodeId);
  device.localKey = std::move(localKey);
  device.beaconExt = std::move(beaconExt);
  store_->v1[mac] = std::move(device);
}

void WorldBeacons::setPreactiveAnswer(const std::string& mac, std::optional<Value> answer) {
  std::lock_guard lock(store_->mutex);
  if (answer) {
    store_->preactiveAnswers[mac] = std::move(*answer);
  } else {
    store_->preactiveAnswers.erase(mac);
  }
}

void WorldBeacons::setActivationAnswer(std::optional<Value> answer) {
  std::lock_guard lock(store_->mutex);
  store_->activationAnswer = std::move(answer);
}

void WorldBeacons::setRemovalListener(std::function<void(const std::string& devId)> listener) {
  std::lock_guard lock(store_->mutex);
  store_->removalListener = std::move(listener);
}

void WorldBeacons::setRegistrationListener(std::function<void(int64_t homeId, const Value& record)> listener) {
  std::lock_guard lock(store_->mutex);
  store_->registrationListener = std::move(listener);
}

void WorldBeacons::answerDeviceFetch() {
  auto store = store_;
  store_->cloud->on(kDeviceGetApi, "4.1", [store](const CloudCall& call) {
    std::lock_guard lock(store->mutex);
    if (auto f = store->failure(kDeviceGetApi)) return *f;
    const std::string devId = call.postData.is_object() ? call.postData.value("devId", std::string()) : std::string();
    for (const auto& [mac, device] : store->v1) {
      if (device.registered && device.record.value("devId", std::string()) == devId) return CloudReply::ok(device.record);
    }
    return CloudReply::fail("DEVICE_NOT_EXIST", "no such device");
  });
}

void WorldBeacons::answerGroups() {
  auto store = store_;
  auto& cloud = *store_->cloud;
  cloud.on(kGroupAddApi, "1.0", [store](const CloudCall& call) {
    std::lock_guard lock(store->mutex);
    if (auto f = store->failure(kGroupAddApi)) return *f;
    if (!call.postData.is_object() || !call.query.contains("gid")) return CloudReply::fail("PARAM_ILLEGAL", "gid");
    const std::string id = std::to_string(store->nextGroup++);
    char address[8];
    std::snprintf(address, sizeof address, "%02x", store->nextAddress++ & 0xFF);
    store->groups[id] = {};
    return CloudReply::ok(Value{{"id", std::stoll(id)},
                                {"localId", address},
                                {"groupKey", "GroupKey" + id.substr(0, 8) + std::string(8 - std::min<size_t>(8, id.size()), '0')},
                                {"name", call.postData.value("name", std::string())},
                                {"productId", call.postData.value("productId", std::string())}});
  });
  auto relation = [store](const char* api, bool add) {
    return [store, api, add](const CloudCall& call) {
      std::lock_guard lock(store->mutex);
      if (auto f = store->failure(api)) return *f;
      if (!call.postData.is_object()) return CloudReply::fail("PARAM_ILLEGAL", "postData");
      const std::string group = vanyxsdk_toString(call.postData.value("parentId", Value()));
      const std::string device = vanyxsdk_toString(call.postData.value("bizId", Value()));
      auto it = store->groups.find(group);
      if (it == store->groups.end()) return CloudReply::fail("GROUP_NOT_EXIST", "no such group");
      auto& members = it->second;
      members.erase(std::remove(members.begin(), members.end(), device), members.end());
      if (add) members.push_back(device);
      return CloudReply::ok(true);
    };
  };
  cloud.on(kRelationAddApi, "1.0", relation(kRelationAddApi, true));
  cloud.on(kRelationDeleteApi, "1.0", relation(kRelationDeleteApi, false));
  cloud.on(kGroupDismissApi, "1.0", [store](const CloudCall& call) {
    std::lock_guard lock(store->mutex);
    if (auto f = store->failure(kGroupDismissApi)) return *f;
    const std::string group = call.postData.is_object() ? vanyxsdk_toString(call.postData.value("groupId", Value())) : "";
    if (store->groups.erase(group) == 0) return CloudReply::fail("GROUP_NOT_EXIST", "no such group");
    return CloudReply::ok(true);
  });
  cloud.on(kGroupValidateApi, "1.0", [store](const CloudCall& call) {
    std::lock_guard lock(store->mutex);
    if (auto f = store->failure(kGroupValidateApi)) return *f;
    if (!call.postData.is_object() || !call.postData.contains("localIds")) return CloudReply::fail("PARAM_ILLEGAL", "localIds");
    const Value sent = call.postData["localIds"];
    Value answer = Value::array();
    auto it = store->stale.find(vanyxsdk_toString(call.postData.value("devId", Value())));
    if (it != store->stale.end()) {
      for (const auto& a : it->second)
        if (sent.is_array() && std::find(sent.begin(), sent.end(), Value(a)) != sent.end()) answer.push_back(a);
    }
    return CloudReply::ok(answer);
  });
  cloud.on(kGroupDpPublishApi, "1.0", [store](const CloudCall& call) {
    std::lock_guard lock(store->mutex);
    if (auto f = store->failure(kGroupDpPublishApi)) return *f;
    if (!call.postData.is_object() || !call.postData.contains("dps")) return CloudReply::fail("PARAM_ILLEGAL", "dps");
    return CloudReply::ok(true);
  });
}

void WorldBeacons::setStaleAddresses(const std::string& devId, std::vector<std::string> addresses) {
  std::lock_guard lock(store_->mutex);
  store_->stale[devId] = std::move(addresses);
}

std::optional<std::vector<std::string>> WorldBeacons::groupMembers(const std::string& groupId) const {
  std::lock_guard lock(store_->mutex);
  auto it = store_->groups.find(groupId);
  if (it == store_->groups.end()) return std::nullopt;
  return it->second;
}

bool WorldBeacons::isRegistered(const std::string& mac) const {
  std::lock_guard lock(store_->mutex);
  auto it = store_->v1.find(mac);
  return it != store_->v1.end() && it->second.registered;
}

std::vector<std::string> WorldBeacons::resets() const {
  std::lock_guard lock(store_->mutex);
  return store_->resets;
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

namespace vanyx::testbed {

void WorldBeacons::clearResets() {
  std::lock_guard lock(store_->mutex);
  store_->resets.clear();
}

}  // namespace vanyx::testbed
