#include "testbed/cloud/world_home_groups.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>

namespace vanyx::testbed {

namespace {

std::string homeGroupsWorldText(const Value& v) { return v.is_string() ? v.get<std::string>() : v.is_null() ? "" : v.dump(); }

std::string homeGroupsWorldPost(const CloudCall& call, const char* key) {
  if (!call.postData.is_object() || !call.postData.contains(key)) return {};
  return homeGroupsWorldText(call.postData[key]);
}

int64_t homeGroupsWorldHome(const CloudCall& call) {
  auto it = call.query.find("gid");
  return it == call.query.end() ? 0 : std::atoll(it->second.c_str());
}

std::vector<std::string> homeGroupsWorldIds(const CloudCall& call, const char* key) {
  std::vector<std::string> ids;
  if (!call.postData.is_object() || !call.postData.contains(key) || !call.postData[key].is_array()) return ids;
  for (const auto& id : call.postData[key]) ids.push_back(homeGroupsWorldText(id));
  return ids;
}

}  // namespace

struct WorldHomeGroups::Store {
  explicit Store(WorldHomes& h) : homes(h) {}
  WorldHomes& homes;
  mutable std::mutex mutex;
  std::map<std::string, std::vector<std::string>> members;
  std::map<int64_t, std::vector<Value>> candidates;
  std::map<std::string, Value> links;
  std::map<std::string, std::string> failing;
  bool withoutId = false;
  bool withoutHomeOrder = false;
  int64_t nextGroupId = 8001;
  int64_t nextLinkId = 70;

  // Stores a new group in the home and answers it as the creation does.
  CloudReply create(const CloudCall& call, Value record, std::vector<std::string> devIds) {
    const int64_t id = nextGroupId++;
    const int64_t homeId = homeGroupsWorldHome(call);
    record["id"] = id;
    record["name"] = homeGroupsWorldPost(call, "name");
    record["productId"] = homeGroupsWorldPost(call, "productId");
    record["productVer"] = "1.0.0";
    record["homeDisplayOrder"] = id - 8000;
    record["deviceNum"] = static_cast<int64_t>(devIds.size());
    record["homeId"] = homeId;
    homes.addGroup(homeId, record);
    members[std::to_string(id)] = std::move(devIds);
    if (withoutId) record.erase("id");
    if (withoutHomeOrder) record.erase("homeDisplayOrder");
    return CloudReply::ok(record);
  }

  // The home's candidates of a product (every product when none is named), checked when in the group.
  Value candidateList(const CloudCall& call) const {
    const std::string productId = homeGroupsWorldPost(call, "productId");
    const std::string groupId = homeGroupsWorldPost(call, "groupId");
    const auto group = members.find(groupId);
    Value out = Value::array();
    auto it = candidates.find(homeGroupsWorldHome(call));
    if (it == candidates.end() && !groupId.empty()) {
      // A group's own list: the candidates of the group's home.
      if (auto record = homes.group(groupId)) it = candidates.find(record->value("homeId", int64_t{0}));
    }
    if (it == candidates.end()) return out;
    for (Value device : it->second) {
      const std::string own = homeGroupsWorldText(device.value("productId", Value()));
      if (!productId.empty() && !own.empty() && own != productId) continue;
      const std::string devId = homeGroupsWorldText(device.value("devId", Value()));
      device["checked"] = group != members.end() &&
                          std::find(group->second.begin(), group->second.end(), devId) != group->second.end();
      out.push_back(std::move(device));
    }
    return out;
  }
};

WorldHomeGroups::WorldHomeGroups(TestCloud& cloud, WorldHomes& homes) : store_(std::make_shared<Store>(homes)) {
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

  on("vanyx.m.device.group.get", "1.1", [](Store& s, const CloudCall& call) {
    auto record = s.homes.group(homeGroupsWorldPost(call, "id"));
    return record ? CloudReply::ok(*record) : CloudReply::fail("GROUP_NOT_EXIST", "no such group");
  });
  on("s.m.dev.group.add", "2.1", [](Store& s, const CloudCall& call) {
    return s.create(call, Value{{"type", 0}}, homeGroupsWorldIds(call, "devIds"));
  });
  on("vanyx.m.device.group.add.zigbee", "1.1", [](Store& s, const CloudCall& call) {
    const std::string localId = std::to_string(1000 + s.nextGroupId % 1000);
    return s.create(call, Value{{"type", 2}, {"meshId", homeGroupsWorldPost(call, "parentId")}, {"localId", localId}}, {});
  });
  on("vanyx.m.device.group.save.thread", "1.0", [](Store& s, const CloudCall& call) {
    return s.create(call, Value{{"type", 6}, {"meshId", homeGroupsWorldPost(call, "parentId")}},
                    homeGroupsWorldIds(call, "devIds"));
  });
  for (const char* version : {"1.0", "1.1", "1.2"}) {
    on("vanyx.m.device.group.standard.add", version, [](Store& s, const CloudCall& call) {
      Value record{{"type", 0}, {"standard", true}, {"categoryCode", homeGroupsWorldPost(call, "categoryCode")}};
      if (!homeGroupsWorldPost(call, "meshId").empty()) record["meshId"] = homeGroupsWorldPost(call, "meshId");
      return s.create(call, std::move(record), homeGroupsWorldIds(call, "devIds"));
    });
  }
  for (const auto& [api, version] : {std::pair{"s.m.dev.group.add.dev.list", "2.0"}, std::pair{"s.m.dev.group.add.dev.list", "3.0"},
                                     std::pair{"s.m.dev.group.add.thread.dev.list", "1.0"},
                                     std::pair{"vanyx.m.device.group.standard.dev.list", "1.0"},
                                     std::pair{"vanyx.m.device.group.standard.dev.list", "1.1"}}) {
    on(api, version, [](Store& s, const CloudCall& call) { return CloudReply::ok(s.candidateList(call)); });
  }
  on("vanyx.m.device.group.standard.relation.save", "1.0", [](Store& s, const CloudCall& call) {
    const std::string groupId = homeGroupsWorldPost(call, "groupId");
    if (!s.homes.group(groupId)) return CloudReply::fail("GROUP_NOT_EXIST", "no such group");
    s.members[groupId] = homeGroupsWorldIds(call, "devIds");
    return CloudReply::ok(true);
  });

  // Multi-control: links saved whole, read back per device.
  on("vanyx.m.linkage.multi.control.save", "1.0", [](Store& s, const CloudCall& call) {
    Value link = call.postData.value("groupExpr", Value::object());
    if (!link.is_object()) return CloudReply::fail("PARAM_ILLEGAL", "groupExpr");
    std::string id = homeGroupsWorldText(link.value("id", Value()));
    if (id.empty()) id = std::to_string(s.nextLinkId++);
    link["id"] = id;
    link["ownerId"] = std::to_string(homeGroupsWorldHome(call));
    s.links[id] = link;
    return CloudReply::ok(link);
  });
  on("vanyx.m.linkage.multi.control.list", "1.0", [](Store& s, const CloudCall& call) {
    const std::string devId = homeGroupsWorldPost(call, "devId");
    for (const auto& [id, link] : s.links) {
      for (const auto& member : link.value("groupDetail", Value::array())) {
        if (homeGroupsWorldText(member.value("devId", Value())) == devId) {
          return CloudReply::ok(Value{{"multiGroup", link}, {"parentRules", Value::array()}});
        }
      }
    }
    return CloudReply::ok(Value{{"parentRules", Value::array()}});
  });
  on("vanyx.m.linkage.device.multi.datapoint", "1.0", [](Store&, const CloudCall&) {
    return CloudReply::ok(Value{{"datapoints", Value::array({Value{{"dpId", 1}, {"name", "Switch"}, {"code", "switch"}}})},
                                {"mcGroups", Value::array()},
                                {"parentRules", Value::array()}});
  });
  for (const char* api : {"vanyx.m.linkage.multi.control.enable", "vanyx.m.linkage.multi.control.disable"}) {
    on(api, "1.0", [enable = std::string(api).ends_with("enable")](Store& s, const CloudCall& call) {
      auto it = s.links.find(homeGroupsWorldPost(call, "multiControlId"));
      if (it == s.links.end()) return CloudReply::fail("MULTI_CONTROL_NOT_EXIST", "no such link");
      it->second["enabled"] = enable;
      return CloudReply::ok(true);
    });
  }
  on("vanyx.m.linkage.dev.list", "3.0", [](Store& s, const CloudCall& call) {
    Value out = Value::array();
    auto it = s.candidates.find(call.postData.value("gid", int64_t{0}));
    if (it != s.candidates.end()) {
      for (const auto& device : it->second) out.push_back(device);
    }
    return CloudReply::ok(out);
  });
  on("vanyx.m.linkage.multi.query.i18n", "1.0", [](Store&, const CloudCall&) {
    return CloudReply::ok(Value::array({Value{{"dpId", "1"}, {"name", "Switch"}, {"code", "switch"}}}));
  });
}

void WorldHomeGroups::addCandidate(int64_t homeId, Value device) {
  std::lock_guard lock(store_->mutex);
  store_->candidates[homeId].push_back(std::move(device));
}

std::vector<std::string> WorldHomeGroups::members(const std::string& groupId) const {
  std::lock_guard lock(store_->mutex);
  auto it = store_->members.find(groupId);
  return it == store_->members.end() ? std::vector<std::string>{} : it->second;
}

std::optional<Value> WorldHomeGroups::link(const std::string& linkId) const {
  std::lock_guard lock(store_->mutex);
  auto it = store_->links.find(linkId);
  if (it == store_->links.end()) return std::nullopt;
  return it->second;
}

void WorldHomeGroups::setMembers(const std::string& groupId, std::vector<std::string> devIds) {
  std::lock_guard lock(store_->mutex);
  store_->members[groupId] = std::move(devIds);
}

void WorldHomeGroups::setCreateAnswersWithoutId(bool on) {
  std::lock_guard lock(store_->mutex);
  store_->withoutId = on;
}

void WorldHomeGroups::setCreateAnswersWithoutHomeOrder(bool on) {
  std::lock_guard lock(store_->mutex);
  store_->withoutHomeOrder = on;
}

void WorldHomeGroups::failApi(const std::string& apiName, const std::string& code) {
  std::lock_guard lock(store_->mutex);
  store_->failing[sdkApiName(apiName)] = code;
}

void WorldHomeGroups::restoreApi(const std::string& apiName) {
  std::lock_guard lock(store_->mutex);
  store_->failing.erase(sdkApiName(apiName));
}

}  // namespace vanyx::testbed
