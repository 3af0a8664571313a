#include "testbed/cloud/world_groups.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>

namespace vanyx::testbed {

namespace {

// A post-data entry as text, whether it came as text or as a number; empty when missing.
std::string groupWorldText(const Value& post, const char* key) {
  if (!post.is_object() || !post.contains(key) || post[key].is_null()) return {};
  const Value& v = post[key];
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// A list sent as an array or as JSON text of one.
Value groupWorldList(const Value& post, const char* key) {
  if (!post.is_object() || !post.contains(key)) return Value::array();
  const Value& v = post[key];
  if (v.is_array()) return v;
  if (v.is_string()) {
    Value parsed = Value::parse(v.get<std::string>(), nullptr, false);
    if (parsed.is_array()) return parsed;
  }
  return Value::array();
}

// The SDK's name of an API given by its wire name.
std::string groupWorldSdkName(std::string name) {
  if (name.rfind("halvine.", 0) == 0) name.replace(0, 8, "vanyx.");
  return name;
}

}  // namespace

struct WorldGroups::Store {
  mutable std::mutex mutex;
  std::map<std::string, Value> groups;  // group id -> record
  std::map<std::string, std::vector<std::string>> members;
  std::map<std::string, Value> devices;  // device id -> record
  std::map<std::string, Value> meshEntries;
  std::map<std::string, std::vector<Value>> published;
  Value products = Value::array();
  std::map<std::string, std::string> failing;  // SDK API name -> error code
  bool createWithoutId = false;
  int64_t nextGroupId = 5001;

  bool isMember(const std::string& groupId, const std::string& devId) const {
    auto it = members.find(groupId);
    return it != members.end() && std::find(it->second.begin(), it->second.end(), devId) != it->second.end();
  }

  // The devices of a product offered for a group, "checked" when they are members.
  Value candidates(const std::string& groupId, std::string productId) const {
    if (productId.empty()) {
      if (auto it = groups.find(groupId); it != groups.end()) productId = groupWorldText(it->second, "productId");
    }
    Value list = Value::array();
    for (const auto& [id, device] : devices) {
      if (groupWorldText(device, "productId") != productId) continue;
      Value entry{{"devId", id},
                  {"productId", productId},
                  {"gwId", device.value("gwId", id)},
                  {"gwName", device.value("gwName", device.value("name", Value("")))},
                  {"nodeId", device.value("nodeId", Value(""))},
                  {"iconUrl", device.value("iconUrl", Value(""))},
                  {"devOnline", device.value("devOnline", Value(true))},
                  {"gwOnline", device.value("gwOnline", Value(true))},
                  {"checked", isMember(groupId, id)}};
      list.push_back(std::move(entry));
    }
    return list;
  }

  CloudReply createGroup(const CloudCall& call) {
    const Value& post = call.postData;
    const std::string id = std::to_string(nextGroupId++);
    const Value options = post.value("options", Value::object());
    auto home = call.query.find("gid");
    Value record{{"id", std::stoll(id)},
                 {"name", groupWorldText(post, "name")},
                 {"productId", groupWorldText(post, "productId")},
                 {"productVer", options.value("productVer", Value(""))},
                 {"groupType", post.value("groupType", Value(0))},
                 {"type", 0},
                 {"homeId", home == call.query.end() ? 0 : std::atoll(home->second.c_str())},
                 {"dps", Value::object()},
                 {"iconUrl", ""}};
    groups[id] = record;
    members[id].clear();
    for (const auto& devId : options.value("devIds", Value::array())) members[id].push_back(devWorldId(devId));
    if (createWithoutId) record.erase("id");
    return CloudReply::ok(record);
  }

  static std::string devWorldId(const Value& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

  // A group DP publish: kept, merged into the group record and into its members' DPs.
  CloudReply publishGroupDps(const Value& post) {
    const std::string groupId = groupWorldText(post, "groupId");
    auto group = groups.find(groupId);
    if (group == groups.end()) return CloudReply::fail("GROUP_NOT_EXIST", "no such group");
    Value dps = Value::parse(groupWorldText(post, "dps"), nullptr, false);
    if (!dps.is_object()) return CloudReply::fail("PARAM_ILLEGAL", "dps");
    published[groupId].push_back(dps);
    if (!group->second["dps"].is_object()) group->second["dps"] = Value::object();
    group->second["dps"].update(dps);
    for (const auto& devId : members[groupId]) {
      auto device = devices.find(devId);
      if (device == devices.end()) continue;
      if (!device->second["dps"].is_object()) device->second["dps"] = Value::object();
      device->second["dps"].update(dps);
    }
    return CloudReply::ok(true);
  }

  Value productsFor(const Value& asked) const {
    Value out = Value::array();
    for (const auto& entry : asked) {
      const Value id = entry.is_object() ? entry.value("pid", Value()) : entry;
      for (const auto& product : products) {
        if (product.value("id", Value()) == id) out.push_back(product);
      }
    }
    return out;
  }
};

WorldGroups::WorldGroups(TestCloud& cloud) : store_(std::make_shared<Store>()) {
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
  auto groupOf = [](Store& s, const std::string& id) -> Value* {
    auto it = s.groups.find(id);
    return it == s.groups.end() ? nullptr : &it->second;
  };

  on("vanyx.m.device.group.common.add", "1.0", [](Store& s, const CloudCall& call) { return s.createGroup(call); });
  on("vanyx.m.device.group.get", "1.1", [groupOf](Store& s, const CloudCall& call) {
    Value* group = groupOf(s, groupWorldText(call.postData, "id"));
    return group ? CloudReply::ok(*group) : CloudReply::fail("GROUP_NOT_EXIST", "no such group");
  });
  on("s.m.dev.group.update", "1.0", [groupOf](Store& s, const CloudCall& call) {
    Value* group = groupOf(s, groupWorldText(call.postData, "groupId"));
    if (!group) return CloudReply::fail("GROUP_NOT_EXIST", "no such group");
    (*group)["name"] = groupWorldText(call.postData, "name");
    return CloudReply::ok(true);
  });
  on("s.m.dev.group.dismiss", "1.0", [](Store& s, const CloudCall& call) {
    const std::string id = groupWorldText(call.postData, "groupId");
    if (s.groups.erase(id) == 0) return CloudReply::fail("GROUP_NOT_EXIST", "no such group");
    s.members.erase(id);
    return CloudReply::ok(true);
  });
  for (const char* version : {"2.0", "3.0"}) {
    on("s.m.dev.group.relations.save", version, [groupOf](Store& s, const CloudCall& call) {
      const std::string id = groupWorldText(call.postData, "groupId");
      if (!groupOf(s, id)) return CloudReply::fail("GROUP_NOT_EXIST", "no such group");
      auto& list = s.members[id];
      list.clear();
      for (const auto& devId : groupWorldList(call.postData, "devIds")) list.push_back(Store::devWorldId(devId));
      return CloudReply::ok(true);
    });
    on("s.m.dev.group.add.dev.list", version, [](Store& s, const CloudCall& call) {
      return CloudReply::ok(
          s.candidates(groupWorldText(call.postData, "groupId"), groupWorldText(call.postData, "productId")));
    });
  }
  on("s.m.dev.group.add.thread.dev.list", "1.0", [](Store& s, const CloudCall& call) {
    return CloudReply::ok(
        s.candidates(groupWorldText(call.postData, "groupId"), groupWorldText(call.postData, "productId")));
  });
  on("s.m.dev.group.dp.publish", "1.0", [](Store& s, const CloudCall& call) { return s.publishGroupDps(call.postData); });
  on("vanyx.m.device.relation.entity.list", "1.0", [](Store& s, const CloudCall& call) {
    const std::string id = groupWorldText(call.postData, "parentId");
    if (auto it = s.meshEntries.find(id); it != s.meshEntries.end()) return CloudReply::ok(Value{{"6", it->second}});
    Value entries = Value::array();
    for (const auto& devId : s.members[id]) entries.push_back(Value{{"id", devId}});
    return CloudReply::ok(entries.empty() ? Value::object() : Value{{"6", entries}});
  });
  on("vanyx.m.device.group.icon.update", "1.0", [groupOf](Store& s, const CloudCall& call) {
    Value* group = groupOf(s, groupWorldText(call.postData, "groupId"));
    if (!group) return CloudReply::fail("GROUP_NOT_EXIST", "no such group");
    const std::string url = std::string(kIconHost) + groupWorldText(call.postData, "icon");
    (*group)["iconUrl"] = url;
    return CloudReply::ok(url);
  });
  on("vanyx.m.device.batch.get", "1.0", [](Store& s, const CloudCall& call) {
    Value out = Value::array();
    for (const auto& devId : groupWorldList(call.postData, "devIds")) {
      if (auto it = s.devices.find(Store::devWorldId(devId)); it != s.devices.end()) out.push_back(it->second);
    }
    return CloudReply::ok(out);
  });
  on("vanyx.m.device.ref.info.list", "6.1", [](Store& s, const CloudCall& call) {
    return CloudReply::ok(s.productsFor(groupWorldList(call.postData, "productIds")));
  });
}

void WorldGroups::addGroup(Value group, std::vector<std::string> members) {
  std::lock_guard lock(store_->mutex);
  const std::string id = groupWorldText(group, "id");
  store_->groups[id] = std::move(group);
  store_->members[id] = std::move(members);
}

void WorldGroups::addDevice(Value device) {
  const std::string id = groupWorldText(device, device.contains("devId") ? "devId" : "id");
  std::lock_guard lock(store_->mutex);
  store_->devices[id] = std::move(device);
}

void WorldGroups::addProduct(Value product) {
  std::lock_guard lock(store_->mutex);
  store_->products.push_back(std::move(product));
}

void WorldGroups::setMeshEntries(const std::string& groupId, Value entries) {
  std::lock_guard lock(store_->mutex);
  store_->meshEntries[groupId] = std::move(entries);
}

void WorldGroups::setCreateAnswersWithoutId(bool on) {
  std::lock_guard lock(store_->mutex);
  store_->createWithoutId = on;
}

std::optional<Value> WorldGroups::group(const std::string& groupId) const {
  std::lock_guard lock(store_->mutex);
  auto it = store_->groups.find(groupId);
  if (it == store_->groups.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> WorldGroups::members(const std::string& groupId) const {
  std::lock_guard lock(store_->mutex);
  auto it = store_->members.find(groupId);
  return it == store_->members.end() ? std::vector<std::string>{} : it->second;
}

Value WorldGroups::deviceDps(const std::string& devId) const {
  std::lock_guard lock(store_->mutex);
  auto it = store_->devices.find(devId);
  return it == store_->devices.end() ? Value() : it->second.value("dps", Value());
}

std::vector<Value> WorldGroups::publishedDps(const std::string& groupId) const {
  std::lock_guard lock(store_->mutex);
  auto it = store_->published.find(groupId);
  return it == store_->published.end() ? std::vector<Value>{} : it->second;
}

void WorldGroups::failApi(const std::string& apiName, const std::string& code) {
  std::lock_guard lock(store_->mutex);
  store_->failing[groupWorldSdkName(apiName)] = code;
}

void WorldGroups::restoreApi(const std::string& apiName) {
  std::lock_guard lock(store_->mutex);
  store_->failing.erase(groupWorldSdkName(apiName));
}

}  // namespace vanyx::testbed
