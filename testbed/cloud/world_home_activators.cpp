#include "testbed/cloud/world_home_activators.h"

#include <map>
#include <mutex>
#include <optional>

namespace vanyx::testbed {

namespace {

std::string homeActivatorsText(const Value& dict, const char* key) {
  if (!dict.is_object()) return {};
  auto it = dict.find(key);
  if (it == dict.end()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

int64_t homeActivatorsInt(const Value& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_string()) return std::atoll(value.get<std::string>().c_str());
  return 0;
}

}  // namespace

struct WorldHomeActivators::Store {
  std::mutex mutex;
  std::map<std::string, std::string> linkDevices;  // uuid -> device id
  std::optional<Value> linkBindAnswer;
  std::vector<std::pair<int64_t, std::string>> linkBindings;
  std::optional<Value> nbBindAnswer;
  std::map<std::string, Value> gatewayProperties;
  std::optional<Value> gatewayPropertyAnswer;
  Value miniAppURL = "https://page.test.vanyx.example/bind";
  Value fastUpdateAnswer = true;
  std::map<std::string, std::string> failing;
  WorldPairing* pairing = nullptr;
};

WorldHomeActivators::WorldHomeActivators(TestCloud& cloud, WorldPairing& pairing)
    : store_(std::make_shared<Store>()) {
  store_->pairing = &pairing;
  using Answer = std::function<CloudReply(Store&, const CloudCall&)>;
  auto on = [&](const char* api, const char* version, Answer answer) {
    cloud.on(api, version, [store = store_, name = std::string(api), answer = std::move(answer)](const CloudCall& call) {
      std::lock_guard lock(store->mutex);
      if (auto it = store->failing.find(name); it != store->failing.end()) {
        return CloudReply::fail(it->second, name + " failed");
      }
      return answer(*store, call);
    });
  };
  on("vanyx.m.device.group.bind", "1.0", [](Store& s, const CloudCall& call) {
    const std::string uuid = homeActivatorsText(call.postData, "uuid");
    s.linkBindings.emplace_back(homeActivatorsInt(call.postData.value("gid", Value())), uuid);
    if (s.linkBindAnswer) return CloudReply::ok(*s.linkBindAnswer);
    auto it = s.linkDevices.find(uuid);
    if (it == s.linkDevices.end()) return CloudReply::fail("NOT_EXISTS", "no such link device");
    return CloudReply::ok(Value{{"devId", it->second}});
  });
  on("vanyx.m.nb.device.user.bind", "1.0", [](Store& s, const CloudCall& call) {
    if (s.nbBindAnswer) return CloudReply::ok(*s.nbBindAnswer);
    return CloudReply::ok(Value{{"devId", "nb-" + homeActivatorsText(call.postData, "hid")}, {"name", "NB device"}});
  });
  on("vanyx.m.gateway.property.query", "1.0", [](Store& s, const CloudCall& call) {
    if (s.gatewayPropertyAnswer) return CloudReply::ok(*s.gatewayPropertyAnswer);
    Value out = Value::array();
    const Value ids = call.postData.is_object() ? call.postData.value("gwIds", Value::array()) : Value::array();
    for (const auto& id : ids) {
      if (!id.is_string()) continue;
      if (auto it = s.gatewayProperties.find(id.get<std::string>()); it != s.gatewayProperties.end()) {
        out.push_back(it->second);
      }
    }
    return CloudReply::ok(out);
  });
  on("vanyx.m.gateway.aoturelation.applet.url.query", "1.0",
     [](Store& s, const CloudCall&) { return CloudReply::ok(s.miniAppURL); });
  on("vanyx.m.device.relation.fast.update", "1.0",
     [](Store& s, const CloudCall&) { return CloudReply::ok(s.fastUpdateAnswer); });
}

void WorldHomeActivators::addLinkDevice(const std::string& uuid, Value record) {
  std::lock_guard lock(store_->mutex);
  store_->linkDevices[uuid] = homeActivatorsText(record, "devId");
  store_->pairing->addKnownDevice(std::move(record));
}

void WorldHomeActivators::setLinkBindAnswer(Value answer) {
  std::lock_guard lock(store_->mutex);
  if (answer.is_null()) {
    store_->linkBindAnswer.reset();
  } else {
    store_->linkBindAnswer = std::move(answer);
  }
}

std::vector<std::pair<int64_t, std::string>> WorldHomeActivators::linkBindings() const {
  std::lock_guard lock(store_->mutex);
  return store_->linkBindings;
}

void WorldHomeActivators::setNbBindAnswer(Value answer) {
  std::lock_guard lock(store_->mutex);
  store_->nbBindAnswer = std::move(answer);
}

void WorldHomeActivators::setGatewayProperty(const std::string& gwId, Value property) {
  std::lock_guard lock(store_->mutex);
  store_->gatewayProperties[gwId] = std::move(property);
}

void WorldHomeActivators::setGatewayPropertyAnswer(Value answer) {
  std::lock_guard lock(store_->mutex);
  store_->gatewayPropertyAnswer = std::move(answer);
}

void WorldHomeActivators::setMiniAppURL(Value answer) {
  std::lock_guard lock(store_->mutex);
  store_->miniAppURL = std::move(answer);
}

void WorldHomeActivators::setFastUpdateAnswer(Value answer) {
  std::lock_guard lock(store_->mutex);
  store_->fastUpdateAnswer = std::move(answer);
}

void WorldHomeActivators::failApi(const std::string& apiName, const std::string& code) {
  std::lock_guard lock(store_->mutex);
  store_->failing[apiName] = code;
}

void WorldHomeActivators::restoreApi(const std::string& apiName) {
  std::lock_guard lock(store_->mutex);
  store_->failing.erase(apiName);
}

}  // namespace vanyx::testbed
