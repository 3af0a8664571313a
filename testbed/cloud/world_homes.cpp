#include "testbed/cloud/world_homes.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace vanyx::testbed {

namespace {

int64_t homeOf(const CloudCall& call) {
  if (!call.postData.is_object()) return 0;
  for (const char* key : {"gid", "homeId"}) {
    auto it = call.postData.find(key);
    if (it == call.postData.end()) continue;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_string()) return std::atoll(it->get<std::string>().c_str());
  }
  return 0;
}
}  // namespace

struct WorldHomes::Store {
  struct Home {
    Value record = Value::object();
    Value rooms = Value::array();
    Value devices = Value::array();
    Value localDevices = Value::array();
    Value groups = Value::array();
    Value meshes = Value::object();
    Value sortList = Value::array();
    Value relations = Value::object();
    Value deviceExt = Value::array();
  };
  std::mutex mutex;
  std::map<int64_t, Home> homes;
  Value products = Value::array();
  Value ruleDevices = Value::array();
  Value sharedDevices = Value::array();
  Value sharedGroups = Value::array();
  Value productExt = Value::array();
  Value uploadSign = Value::object();
  std::map<std::string, std::string> failing;  // SDK API name -> error code

  // Answers under the lock; `answer` sees the home of the call (an empty one when unknown).
  CloudReply answerCall(const std::string& apiName, const std::function<Value(Store&, Home&, const CloudCall&)>& answer,
                        const CloudCall& call) {
    std::lock_guard lock(mutex);
    if (auto it = failing.find(apiName); it != failing.end()) return CloudReply::fail(it->second, apiName + " failed");
    Home none;
    auto home = homes.find(homeOf(call));
    return CloudReply::ok(answer(*this, home == homes.end() ? none : home->second, call));
  }

  Value productsFor(const Value& ids) const {
    Value out = Value::array();
    for (const auto& p : products) {
      if (!ids.is_array()) break;
      for (const auto& id : ids) {
        if (p.value("id", Value()) == id) out.push_back(p);
      }
    }
    return out;
  }
};

WorldHomes::WorldHomes(TestCloud& cloud) : store_(std::make_shared<Store>()) {
  auto on = [&](const char* api, const char* version, std::function<Value(Store&, Store::Home&, const CloudCall&)> answer) {
    cloud.on(api, version, [store = store_, name = std::string(api), answer = std::move(answer)](const CloudCall& call) {
      return store->answerCall(name, answer, call);
    });
  };
  using Home = Store::Home;
  // Stage 1.
  on("m.wenra.location.get", "3.4", [](Store&, Home& h, const CloudCall&) {
    if (h.record.empty()) return Value();
    Value out = h.record;
    out["rooms"] = h.rooms;
    return out;
  });
  on("m.wenra.my.group.device.group.list", "4.3", [](Store&, Home& h, const CloudCall&) { return h.groups; });
  on("m.wenra.my.group.device.list", "2.2", [](Store&, Home& h, const CloudCall&) { return h.devices; });
  on("vanyx.m.my.rule.device.list", "1.0", [](Store& s, Home&, const CloudCall&) { return s.ruleDevices; });
  on("m.wenra.device.ref.info.my.list", "7.2", [](Store& s, Home&, const CloudCall&) { return s.products; });
  on("vanyx.m.my.shared.device.list", "3.2", [](Store& s, Home&, const CloudCall&) { return s.sharedDevices; });
  on("vanyx.m.my.shared.device.group.list", "3.0", [](Store& s, Home&, const CloudCall&) { return s.sharedGroups; });
  on("m.wenra.my.group.mesh.list", "3.1", [](Store&, Home& h, const CloudCall&) { return h.meshes; });
  on("m.wenra.my.group.device.sort.list", "2.1", [](Store&, Home& h, const CloudCall&) { return h.sortList; });
  // Stage 2.
  on("m.wenra.my.group.device.relation.list", "3.2", [](Store&, Home& h, const CloudCall&) { return h.relations; });
  on("m.wenra.device.ext.prop.list", "1.2", [](Store&, Home& h, const CloudCall&) { return h.deviceExt; });
  on("m.wenra.product.ext.prop.list", "1.1", [](Store& s, Home&, const CloudCall&) { return s.productExt; });
  // Local devices, mesh relations, products, upload.
  on("m.wenra.app.smart.local.device.list", "1.1", [](Store& s, Home& h, const CloudCall&) {
    return Value{{"deviceList", h.localDevices}, {"productList", s.products}, {"productExtList", s.productExt}};
  });
  on("vanyx.m.mesh.relation.list", "1.0", [](Store&, Home&, const CloudCall&) { return Value::object(); });
  on("vanyx.m.device.ref.info.list", "5.4", [](Store& s, Home&, const CloudCall& call) {
    return s.productsFor(call.postData.value("productIds", Value::array()));
  });
  on("vanyx.m.product.standard.config.list", "1.0", [](Store&, Home&, const CloudCall&) { return Value::array(); });
  on("vanyx.m.device.product.ref.list", "1.0", [](Store&, Home&, const CloudCall&) { return Value::array(); });
  on("vanyx.m.storage.upload.sign", "2.0", [](Store& s, Home&, const CloudCall&) { return s.uploadSign; });
  // The user's home list, as the home manager reads and edits it.
  on("m.wenra.group.location.list", "7.0", [](Store& s, Home&, const CloudCall&) {
    Value out = Value::array();
    for (const auto& [gid, home] : s.homes) {
      if (!home.record.empty()) out.push_back(home.record);
    }
    return out;
  });
  on("m.wenra.group.location.add", "6.0", [](Store& s, Home&, const CloudCall& call) {
    const int64_t gid = (s.homes.empty() ? 1000 : s.homes.rbegin()->first) + 1;
    Value record = call.postData;
    record["gid"] = gid;
    record["displayOrder"] = static_cast<int64_t>(s.homes.size());
    s.homes[gid].record = record;
    return Value{{"gid", gid}, {"displayOrder", record["displayOrder"]}};
  });
  on("vanyx.m.location.sort", "1.0", [](Store& s, Home&, const CloudCall& call) {
    Value out = Value::array();
    int64_t order = 0;
    for (const auto& gid : call.postData.value("gids", Value::array())) {
      auto it = gid.is_number_integer() ? s.homes.find(gid.get<int64_t>()) : s.homes.end();
      if (it == s.homes.end()) continue;
      it->second.record["displayOrder"] = order;
      out.push_back({{"id", it->first}, {"displayOrder", order++}});
    }
    return out;
  });
  on("vanyx.m.group.member.process", "1.0", [](Store&, Home& h, const CloudCall& call) {
    if (h.record.empty()) return Value(false);
    if (call.postData.value("action", false)) h.record["dealStatus"] = 2;
    return Value(true);
  });
}

void WorldHomes::addHome(Value home) {
  std::lock_guard lock(store_->mutex);
  const int64_t gid = home.value("gid", int64_t{0});
  store_->homes[gid].record = std::move(home);
}

#define VANYX_WORLD_HOME_APPEND(Method, field)            \
  void WorldHomes::Method(int64_t homeId, Value value) {  \
    std::lock_guard lock(store_->mutex);                  \
    store_->homes[homeId].field.push_back(std::move(value)); \
  }
VANYX_WORLD_HOME_APPEND(addRoom, rooms)
VANYX_WORLD_HOME_APPEND(addDevice, devices)
VANYX_WORLD_HOME_APPEND(addLocalDevice, localDevices)
VANYX_WORLD_HOME_APPEND(addGroup, groups)
VANYX_WORLD_HOME_APPEND(addDeviceExt, deviceExt)
#undef VANYX_WORLD_HOME_APPEND

void WorldHomes::setMeshes(int64_t homeId, Value meshes) {
  std::lock_guard lock(store_->mutex);
  store_->homes[homeId].meshes = std::move(meshes);
}

void WorldHomes::setSortList(int64_t homeId, Value sortList) {
  std::lock_guard lock(store_->mutex);
  store_->homes[homeId].sortList = std::move(sortList);
}

void WorldHomes::setRelations(int64_t homeId, Value relations) {
  std::lock_guard lock(store_->mutex);
  store_->homes[homeId].relations = std::move(relations);
}

void WorldHomes::addProduct(Value product) {
  std::lock_guard lock(store_->mutex);
  store_->products.push_back(std::move(product));
}

void WorldHomes::addRuleDevice(Value device) {
  std::lock_guard lock(store_->mutex);
  store_->ruleDevices.push_back(std::move(device));
}

void WorldHomes::addSharedDevice(Value device) {
  std::lock_guard lock(store_->mutex);
  store_->sharedDevices.push_back(std::move(device));
}

void WorldHomes::addSharedGroup(Value group) {
  std::lock_guard lock(store_->mutex);
  store_->sharedGroups.push_back(std::move(group));
}

void WorldHomes::addProductExt(Value extension) {
  std::lock_guard lock(store_->mutex);
  store_->productExt.push_back(std::move(extension));
}

void WorldHomes::setUploadSignAnswer(Value answer) {
  std::lock_guard lock(store_->mutex);
  store_->uploadSign = std::move(answer);
}

void WorldHomes::failApi(const std::string& apiName, const std::string& code) {
  std::lock_guard lock(store_->mutex);
  store_->failing[sdkApiName(apiName)] = code;
}

void WorldHomes::restoreApi(const std::string& apiName) {
  std::lock_guard lock(store_->mutex);
  store_->failing.erase(sdkApiName(apiName));
}

Value WorldHomes::sampleProduct(const std::string& productId, const std::string& productVer) {
  const std::string schema =
      R"([{"mode":"rw","code":"switch_led","name":"Switch","property":{"type":"bool"},"id":20,"type":"obj"},)"
      R"({"mode":"rw","code":"bright_value","name":"Brightness","property":{"min":10,"max":1000,"scale":0,"step":1,"type":"value"},"id":22,"type":"obj"}])";
  return {{"id", productId},
          {"productVer", productVer},
          {"category", "dj"},
          {"name", "Colour light"},
          {"capability", 1},
          {"schemaInfo", {{"schema", schema}}}};
}

Value WorldHomes::sampleDevice(const std::string& devId, const std::string& productId, const std::string& productVer) {
  return {{"devId", devId},
          {"name", "light " + devId},
          {"productId", productId},
          {"productVer", productVer},
          {"localKey", "0123456789abcdef"},
          {"pv", "2.2"},
          {"isOnline", true},
          {"activeTime", 1712831204},
          {"dps", {{"20", true}, {"22", 500}}},
          {"communication", {{"communicationModes", {{{"type", 0}, {"pv", 2.2}}}}, {"communicationNode", devId}, {"mqttTopicAttr", 1}}}};
}
}  // namespace vanyx::testbed
