#include "testbed/cloud/world_firmware.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace vanyx::testbed {

namespace {

std::string text(const Value& post, const char* key) {
  if (!post.is_object() || !post.contains(key)) return {};
  const Value& v = post[key];
  return v.is_string() ? v.get<std::string>() : v.dump();
}

int64_t number(const Value& post, const char* key) {
  if (!post.is_object() || !post.contains(key)) return 0;
  const Value& v = post[key];
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number()) return v.get<int64_t>();
  return v.is_string() ? std::atoll(v.get<std::string>().c_str()) : 0;
}

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

int64_t typeOf(const Value& record) { return number(record, "type"); }
int64_t statusOf(const Value& record) { return number(record, "upgradeStatus"); }

constexpr int64_t kLatest = 0, kReady = 1, kRunning = 2, kWaiting = 5, kQueued = 13;

// Every API of this world, with its version(s).
const std::vector<std::pair<std::string, std::string>>& firmwareApis() {
  static const std::vector<std::pair<std::string, std::string>> apis = {
      {"m.vanyx.firmware.upgrade.info.get", "1.0"},
      {"m.vanyx.device.product.check.for.updates", "1.0"},
      {"vanyx.m.local.device.upgrade.info", "1.0"},
      {"s.m.upgrade.info", "1.0"},
      {"s.m.upgrade.info", "2.0"},
      {"vanyx.m.device.upgrade.info", "1.2"},
      {"m.vanyx.ota.firmware.info.get", "1.0"},
      {"vanyx.m.device.upgrade.rssi.info.query", "1.1"},
      {"vanyx.m.device.ext.prop.batch.get", "1.1"},
      {"vanyx.m.device.upgrade.auto.switch.get", "1.0"},
      {"vanyx.m.device.upgrade.auto.switch.save", "1.0"},
      {"vanyx.m.device.upgrade.process.info", "1.1"},
      {"vanyx.m.device.upgrade.progress.report", "1.0"},
      {"vanyx.m.device.upgrade.status.update", "1.0"},
      {"m.vanyx.firmware.upgrade.confirm", "1.0"},
      {"vanyx.m.device.product.upgrade.confirm", "1.0"},
      {"vanyx.m.device.upgrade.confirm", "3.0"},
      {"s.m.upgrade.confirm", "1.0"},
      {"s.m.upgrade.confirm", "3.0"},
      {"m.vanyx.firmware.upgrade.cancel", "1.0"},
      {"vanyx.m.device.upgrade.cancel", "1.0"},
      {"vanyx.m.device.version.update", "4.1"},
      {"vanyx.m.device.version.update", "4.2"},
      {"vanyx.m.device.versions.update", "1.0"},
      {"vanyx.m.device.versions.update", "2.0"},
  };
  return apis;
}

}  // namespace

struct WorldFirmware::Store {
  struct Device {
    Value firmwares = Value::array();
    Value productUpdates = Value::array();
    Value rssi;
    std::optional<uint64_t> gatewayCapability;
    std::map<int64_t, int64_t> progress;
    int64_t autoSwitch = 0;
    Value reportedVersions;
  };
  mutable std::mutex mutex;
  std::map<std::string, Device> devices;
  std::map<std::string, std::string> failing;  // SDK API name -> error code

  Value* record(const std::string& devId, int64_t type) {
    for (auto& r : devices[devId].firmwares) {
      if (typeOf(r) == type) return &r;
    }
    return nullptr;
  }
  Value* first(const std::string& devId) {
    auto& list = devices[devId].firmwares;
    return list.empty() ? nullptr : &list[0];
  }
  Value* firstNotOfType(const std::string& devId, int64_t type) {
    for (auto& r : devices[devId].firmwares) {
      if (typeOf(r) != type) return &r;
    }
    return nullptr;
  }
  bool runsOtherThan(const std::string& devId, const std::set<int64_t>& types) {
    for (const auto& r : devices[devId].firmwares) {
      if (statusOf(r) == kRunning && !types.count(typeOf(r))) return true;
    }
    return false;
  }
  // The first confirmed record runs (or queues behind a running one); the further ones wait.
  void confirm(const std::string& devId, const std::vector<Value*>& records) {
    std::set<int64_t> types;
    for (const Value* r : records) types.insert(typeOf(*r));
    const bool busy = runsOtherThan(devId, types);
    for (size_t i = 0; i < records.size(); ++i) {
      (*records[i])["upgradeStatus"] = i == 0 ? (busy ? kQueued : kRunning) : kWaiting;
    }
  }
  void cancel(Value& r) {
    if (statusOf(r) == kWaiting || statusOf(r) == kQueued) r["upgradeStatus"] = kReady;
  }
  void reportVersion(const std::string& devId, int64_t type, const std::string& version) {
    if (Value* r = record(devId, type)) {
      (*r)["currentVersion"] = version;
      (*r)["upgradeStatus"] = kLatest;
    }
  }
};

WorldFirmware::WorldFirmware(TestCloud& cloud) : cloud_(cloud), store_(std::make_shared<Store>()) {
  using Answer = std::function<CloudReply(Store&, const Value& post)>;
  auto on = [&](const char* api, const char* version, Answer answer) {
    cloud.on(api, version,
             [store = store_, name = std::string(api), answer = std::move(answer)](const CloudCall& call) {
               std::lock_guard lock(store->mutex);
               if (auto it = store->failing.find(name); it != store->failing.end()) {
                 return CloudReply::fail(it->second, name + " failed");
               }
               return answer(*store, call.postData);
             });
  };
  auto list = [](Store& s, const Value& post) { return CloudReply::ok(s.devices[text(post, "devId")].firmwares); };

  // Lookups.
  on("m.vanyx.firmware.upgrade.info.get", "1.0", list);
  on("vanyx.m.device.upgrade.info", "1.2", list);
  on("m.vanyx.device.product.check.for.updates", "1.0",
     [](Store& s, const Value& post) { return CloudReply::ok(s.devices[text(post, "devId")].productUpdates); });
  on("vanyx.m.local.device.upgrade.info", "1.0", [](Store& s, const Value& post) {
    const std::string devId = text(post, "devId");
    const auto types = split(text(post, "types"));
    const auto versions = split(text(post, "versions"));
    Value out = Value::array();
    for (size_t i = 0; i < types.size(); ++i) {
      const Value* r = s.record(devId, std::atoll(types[i].c_str()));
      if (!r) continue;
      Value answer = *r;
      const std::string current = i < versions.size() ? versions[i] : std::string();
      answer["currentVersion"] = current;
      answer["upgradeStatus"] = text(*r, "version") == current ? kLatest : kReady;
      out.push_back(std::move(answer));
    }
    return CloudReply::ok(out);
  });
  on("s.m.upgrade.info", "1.0", [](Store& s, const Value& post) {
    const Value* r = s.first(text(post, "devId"));
    return CloudReply::ok(r ? *r : Value::object());
  });
  on("s.m.upgrade.info", "2.0", [](Store& s, const Value& post) {
    Value out = Value::object();
    if (const Value* dev = s.firstNotOfType(text(post, "devId"), 0)) out["dev"] = *dev;
    if (const Value* gw = s.record(text(post, "gwId"), 0)) out["gw"] = *gw;
    return CloudReply::ok(out);
  });
  on("m.vanyx.ota.firmware.info.get", "1.0", [](Store& s, const Value& post) {
    Value out = Value::array();
    for (const auto& r : s.devices[text(post, "devId")].firmwares) {
      out.push_back(Value{{"channel", typeOf(r)},
                          {"upgradeStatus", statusOf(r)},
                          {"verSw", r.value("currentVersion", Value(""))},
                          {"upgradeText", r.value("desc", Value(""))}});
    }
    return CloudReply::ok(out);
  });
  on("vanyx.m.device.upgrade.rssi.info.query", "1.1", [](Store& s, const Value& post) {
    const Value& rssi = s.devices[text(post, "devId")].rssi;
    return CloudReply::ok(rssi.is_null() ? Value{{"supported", false}, {"value", 0}} : rssi);
  });
  on("vanyx.m.device.ext.prop.batch.get", "1.1", [](Store& s, const Value& post) {
    Value out = Value::array();
    if (post.is_object() && post.contains("devIds") && post["devIds"].is_array()) {
      for (const auto& id : post["devIds"]) {
        if (!id.is_string()) continue;
        auto it = s.devices.find(id.get<std::string>());
        if (it == s.devices.end() || !it->second.gatewayCapability) continue;
        out.push_back(Value{{"devId", it->first}, {"gwBTSubDevOtaCap", *it->second.gatewayCapability}});
      }
    }
    return CloudReply::ok(out);
  });
  on("vanyx.m.device.upgrade.auto.switch.get", "1.0", [](Store& s, const Value& post) {
    return CloudReply::ok(Value{{"value", s.devices[text(post, "devId")].autoSwitch}});
  });
  on("vanyx.m.device.upgrade.auto.switch.save", "1.0", [](Store& s, const Value& post) {
    s.devices[text(post, "devId")].autoSwitch = number(post, "value");
    return CloudReply::ok(true);
  });

  // Progress.
  on("vanyx.m.device.upgrade.process.info", "1.1", [](Store& s, const Value& post) {
    auto& progress = s.devices[text(post, "devId")].progress;
    auto it = progress.find(number(post, "type"));
    return CloudReply::ok(Value{{"progress", it == progress.end() ? 0 : it->second}});
  });
  on("vanyx.m.device.upgrade.progress.report", "1.0", [](Store& s, const Value& post) {
    s.devices[text(post, "devId")].progress[number(post, "channel")] = number(post, "progress");
    return CloudReply::ok(true);
  });
  on("vanyx.m.device.upgrade.status.update", "1.0", [](Store& s, const Value& post) {
    if (Value* r = s.record(text(post, "devId"), number(post, "channel"))) {
      (*r)["upgradeStatus"] = number(post, "upgradeStatus");
    }
    return CloudReply::ok(true);
  });

  // Results.
  on("m.vanyx.firmware.upgrade.confirm", "1.0", [](Store& s, const Value& post) {
    const std::string devId = text(post, "devId");
    std::vector<Value*> records;
    for (const auto& type : split(text(post, "types"))) {
      if (Value* r = s.record(devId, std::atoll(type.c_str()))) records.push_back(r);
    }
    if (records.empty()) return CloudReply::fail("FIRMWARE_NOT_EXISTS", "no such firmware");
    s.confirm(devId, records);
    return CloudReply::ok(true);
  });
  on("vanyx.m.device.upgrade.confirm", "3.0", [](Store& s, const Value& post) {
    const std::string devId = text(post, "devId");
    Value* r = s.record(devId, number(post, "type"));
    if (!r) return CloudReply::fail("FIRMWARE_NOT_EXISTS", "no such firmware");
    s.confirm(devId, {r});
    return CloudReply::ok(true);
  });
  on("vanyx.m.device.product.upgrade.confirm", "1.0", [](Store& s, const Value& post) {
    const std::string version = text(post, "version");
    for (auto& u : s.devices[text(post, "devId")].productUpdates) {
      if (text(u, "version") == version) {
        u["upgradeStatus"] = kRunning;
        return CloudReply::ok(1);
      }
    }
    return CloudReply::fail("FIRMWARE_NOT_EXISTS", "no such product update");
  });
  on("s.m.upgrade.confirm", "1.0", [](Store& s, const Value& post) {
    const std::string devId = text(post, "devId");
    Value* r = s.first(devId);
    if (!r) return CloudReply::fail("FIRMWARE_NOT_EXISTS", "no such firmware");
    s.confirm(devId, {r});
    return CloudReply::ok(true);
  });
  on("s.m.upgrade.confirm", "3.0", [](Store& s, const Value& post) {
    const std::string devId = text(post, "devId");
    const std::string owner = devId.empty() ? text(post, "gwId") : devId;
    Value* r = devId.empty() ? s.record(owner, 0) : s.firstNotOfType(devId, 0);
    if (!r) return CloudReply::fail("FIRMWARE_NOT_EXISTS", "no such firmware");
    s.confirm(owner, {r});
    return CloudReply::ok(true);
  });
  on("m.vanyx.firmware.upgrade.cancel", "1.0", [](Store& s, const Value& post) {
    for (auto& r : s.devices[text(post, "devId")].firmwares) s.cancel(r);
    return CloudReply::ok(true);
  });
  on("vanyx.m.device.upgrade.cancel", "1.0", [](Store& s, const Value& post) {
    if (Value* r = s.record(text(post, "devId"), number(post, "type"))) s.cancel(*r);
    return CloudReply::ok(true);
  });
  on("vanyx.m.device.version.update", "4.1", [](Store& s, const Value& post) {
    s.reportVersion(text(post, "devId"), number(post, "type"), text(post, "softVer"));
    return CloudReply::ok(true);
  });
  on("vanyx.m.device.version.update", "4.2", [](Store& s, const Value& post) {
    s.reportVersion(text(post, "devId"), number(post, "channel"), text(post, "version"));
    return CloudReply::ok(true);
  });
  for (const char* version : {"1.0", "2.0"}) {
    on("vanyx.m.device.versions.update", version, [](Store& s, const Value& post) {
      const std::string devId = text(post, "devId");
      Value versions = post.is_object() ? post.value("versions", Value()) : Value();
      if (versions.is_string()) versions = Value::parse(versions.get<std::string>(), nullptr, false);
      if (!versions.is_array()) return CloudReply::fail("PARAM_ILLEGAL", "versions is not a list");
      for (const auto& v : versions) s.reportVersion(devId, number(v, "channel"), text(v, "version"));
      s.devices[devId].reportedVersions = versions;
      return CloudReply::ok(true);
    });
  }
}

void WorldFirmware::setFirmwares(const std::string& devId, Value firmwares) {
  std::lock_guard lock(store_->mutex);
  store_->devices[devId].firmwares = firmwares.is_array() ? std::move(firmwares) : Value::array();
}

Value WorldFirmware::firmwares(const std::string& devId) const {
  std::lock_guard lock(store_->mutex);
  auto it = store_->devices.find(devId);
  return it == store_->devices.end() ? Value::array() : it->second.firmwares;
}

Value WorldFirmware::firmware(const std::string& devId, int64_t type) const {
  std::lock_guard lock(store_->mutex);
  const Value* r = store_->record(devId, type);
  return r ? *r : Value();
}

void WorldFirmware::setProductUpdates(const std::string& devId, Value updates) {
  std::lock_guard lock(store_->mutex);
  store_->devices[devId].productUpdates = updates.is_array() ? std::move(updates) : Value::array();
}

Value WorldFirmware::productUpdates(const std::string& devId) const {
  std::lock_guard lock(store_->mutex);
  auto it = store_->devices.find(devId);
  return it == store_->devices.end() ? Value::array() : it->second.productUpdates;
}

void WorldFirmware::setRssiLimit(const std::string& devId, Value answer) {
  std::lock_guard lock(store_->mutex);
  store_->devices[devId].rssi = std::move(answer);
}

void WorldFirmware::setGatewayCapability(const std::string& devId, uint64_t capability) {
  std::lock_guard lock(store_->mutex);
  store_->devices[devId].gatewayCapability = capability;
}

void WorldFirmware::setProgress(const std::string& devId, int64_t type, int64_t progress) {
  std::lock_guard lock(store_->mutex);
  store_->devices[devId].progress[type] = progress;
}

std::optional<int64_t> WorldFirmware::progress(const std::string& devId, int64_t type) const {
  std::lock_guard lock(store_->mutex);
  auto it = store_->devices.find(devId);
  if (it == store_->devices.end()) return std::nullopt;
  auto p = it->second.progress.find(type);
  return p == it->second.progress.end() ? std::nullopt : std::optional<int64_t>(p->second);
}

int64_t WorldFirmware::autoSwitch(const std::string& devId) const {
  std::lock_guard lock(store_->mutex);
  auto it = store_->devices.find(devId);
  return it == store_->devices.end() ? 0 : it->second.autoSwitch;
}

Value WorldFirmware::reportedVersions(const std::string& devId) const {
  std::lock_guard lock(store_->mutex);
  auto it = store_->devices.find(devId);
  return it == store_->devices.end() ? Value() : it->second.reportedVersions;
}

void WorldFirmware::failApi(const std::string& apiName, const std::string& code) {
  std::lock_guard lock(store_->mutex);
  store_->failing[sdkApiName(apiName)] = code;
}

void WorldFirmware::restoreApi(const std::string& apiName) {
  std::lock_guard lock(store_->mutex);
  store_->failing.erase(sdkApiName(apiName));
}

std::vector<CloudCall> WorldFirmware::calls() const {
  std::set<std::string> names;
  for (const auto& [api, version] : firmwareApis()) names.insert(api);
  std::vector<CloudCall> out;
  for (auto& call : cloud_.calls()) {
    if (names.count(sdkApiName(call.apiName))) out.push_back(std::move(call));
  }
  return out;
}

}  // namespace vanyx::testbed
