#include "testbed/cloud/world_sharing.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>

namespace vanyx::testbed {

namespace {

// A relation id as the sharing APIs send it: decimal text only.
std::optional<int64_t> sharingRelationId(const Value& post) {
  auto it = post.is_object() ? post.find("relationId") : post.end();
  if (!post.is_object() || it == post.end() || !it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  if (text.empty() || text.find_first_not_of("-0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(text);
}

std::string sharingText(const Value& post, const char* key) {
  auto it = post.is_object() ? post.find(key) : post.end();
  return post.is_object() && it != post.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An id as text, whether it came as text or as a number.
std::string sharingIdText(const Value& id) { return id.is_string() ? id.get<std::string>() : id.dump(); }

bool sharingListHas(const Value& list, const Value& item) {
  return list.is_array() && std::find(list.begin(), list.end(), item) != list.end();
}

void sharingListErase(Value& list, const Value& item) {
  if (list.is_array()) list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// A relation as the list APIs answer it (without the world's own bookkeeping).
Value sharingListEntry(const Value& relation) {
  Value entry = relation;
  for (const char* key : {"devIds", "devGroupIds", "homeId", "devices", "groups"}) entry.erase(key);
  return entry;
}

}  // namespace

struct WorldSharing::Store {
  std::mutex mutex;
  WorldHomes homes;
  std::map<std::string, std::string> accountNames;
  std::map<int64_t, Value> members;
  std::map<int64_t, Value> sharers;  // each with its "devices" and "groups" dictionaries
  std::map<int64_t, Value> invitations;
  Value sent = Value::array();
  int64_t nextRelation = 100;
  int64_t nextShare = 5;

  explicit Store(const WorldHomes& h) : homes(h) {}

  Value* memberOfAccount(const std::string& account) {
    for (auto& [id, m] : members) {
      if (m.value("username", std::string()) == account) return &m;
    }
    return nullptr;
  }

  // The relation with the account (made when the account is known), or null.
  Value* relationFor(const std::string& account, int64_t homeId) {
    if (Value* found = memberOfAccount(account)) return found;
    auto name = accountNames.find(account);
    if (name == accountNames.end()) return nullptr;
    const int64_t id = nextRelation++;
    members[id] = Value{{"id", id},
                        {"username", account},
                        {"receivedName", name->second},
                        {"nameWithoutRemark", name->second},
                        {"homeId", homeId},
                        {"devIds", Value::array()},
                        {"devGroupIds", Value::array()}};
    return &members[id];
  }

  CloudReply addDevices(const Value& post) {
    if (!post.value("groupId", Value()).is_number_integer()) return CloudReply::fail("PARAM_ILLEGAL", "groupId");
    const std::string account = sharingText(post, "userAccount");
    Value* relation = relationFor(account, post["groupId"].get<int64_t>());
    if (!relation) return CloudReply::fail("USER_NOT_EXISTS", account);
    for (const auto& id : post.value("devIds", Value::array())) {
      if (!sharingListHas((*relation)["devIds"], id)) (*relation)["devIds"].push_back(id);
    }
    return CloudReply::ok(Value{{"relationId", std::to_string((*relation)["id"].get<int64_t>())},
                                {"receiverName", accountNames[account]}});
  }

  // The sharer owning a device (or, for `group`, a group) of id `resId`.
  Value* ownerOf(const std::string& resId, bool group) {
    for (auto& [id, sharer] : sharers) {
      for (const auto& item : sharer[group ? "groups" : "devices"]) {
        if (sharingIdText(item.value(group ? "id" : "devId", Value())) == resId) return &sharer;
      }
    }
    return nullptr;
  }

  CloudReply giveBack(const Value& post) {
    const std::string resId = sharingText(post, "resId");
    const bool group = sharingText(post, "resType") == "device_group";
    Value* sharer = ownerOf(resId, group);
    if (!sharer) return CloudReply::fail("RESOURCE_NOT_EXISTS", resId);
    auto& list = (*sharer)[group ? "groups" : "devices"];
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Value& item) {
                                return sharingIdText(item.value(group ? "id" : "devId", Value())) == resId;
                              }),
               list.end());
    if (group) {
      homes.removeSharedGroup(resId);
    } else {
      homes.removeSharedDevice(resId);
    }
    return CloudReply::ok(true);
  }
};

WorldSharing::WorldSharing(TestCloud& cloud, const WorldHomes& homes) : store_(std::make_shared<Store>(homes)) {
  using Answer = std::function<CloudReply(Store&, const Value& post)>;
  auto on = [&](const char* api, const char* version, Answer answer) {
    cloud.on(api, version, [store = store_, answer = std::move(answer)](const CloudCall& call) {
      std::lock_guard lock(store->mutex);
      return answer(*store, call.postData);
    });
  };
  // A call naming a relation by its id text; unknown relations fail.
  auto onRelation = [&](const char* api, const char* version,
                        std::function<CloudReply(Store&, Value&, const Value&)> answer, bool sharer = false) {
    on(api, version, [answer = std::move(answer), sharer](Store& s, const Value& post) {
      auto id = sharingRelationId(post);
      if (!id) return CloudReply::fail("PARAM_ILLEGAL", "relationId");
      auto& relations = sharer ? s.sharers : s.members;
      auto it = relations.find(*id);
      if (it == relations.end()) return CloudReply::fail("RELATION_NOT_EXISTS", std::to_string(*id));
      return answer(s, it->second, post);
    });
  };

  // Sharing with other accounts.
  for (const auto& [api, version] :
       {std::pair{"vanyx.m.sharing.device.account.add", "3.0"}, std::pair{"vanyx.m.sharing.device.account.add", "2.0"},
        std::pair{"vanyx.m.sharing.member.add", "2.0"}}) {
    on(api, version, [](Store& s, const Value& post) { return s.addDevices(post); });
  }
  onRelation("vanyx.m.sharing.device.batch.add", "1.0", [](Store&, Value& m, const Value& post) {
    for (const auto& id : post.value("devIds", Value::array())) {
      if (!sharingListHas(m["devIds"], id)) m["devIds"].push_back(id);
    }
    return CloudReply::ok(true);
  });
  onRelation("vanyx.m.sharing.device.remove", "3.0", [](Store&, Value& m, const Value& post) {
    sharingListErase(m["devIds"], post.value("devId", Value()));
    return CloudReply::ok(true);
  });
  on("vanyx.m.sharing.device.group.account.add", "2.0", [](Store& s, const Value& post) {
    if (!post.value("groupId", Value()).is_number_integer()) return CloudReply::fail("PARAM_ILLEGAL", "groupId");
    Value* relation = s.relationFor(sharingText(post, "userAccount"), post["groupId"].get<int64_t>());
    if (!relation) return CloudReply::fail("USER_NOT_EXISTS", sharingText(post, "userAccount"));
    const Value group = post.value("devGroupId", Value());
    if (!sharingListHas((*relation)["devGroupIds"], group)) (*relation)["devGroupIds"].push_back(group);
    return CloudReply::ok(true);
  });
  onRelation("vanyx.m.sharing.device.group.remove", "1.0", [](Store&, Value& m, const Value& post) {
    sharingListErase(m["devGroupIds"], post.value("devGroupId", Value()));
    return CloudReply::ok(true);
  });
  on("vanyx.m.sharing.member.list", "1.0", [](Store& s, const Value& post) {
    if (!post.value("groupId", Value()).is_number_integer()) return CloudReply::fail("PARAM_ILLEGAL", "groupId");
    Value out = Value::array();
    for (const auto& [id, m] : s.members) {
      if (m.value("homeId", int64_t{0}) == post["groupId"].get<int64_t>()) out.push_back(sharingListEntry(m));
    }
    return CloudReply::ok(out);
  });
  // The members that hold a device (or a group) of the user.
  for (const auto& [api, listKey, postKey] :
       {std::tuple{"vanyx.m.sharing.device.member.list", "devIds", "devId"},
        std::tuple{"vanyx.m.sharing.device.group.member.list", "devGroupIds", "devGroupId"}}) {
    on(api, "1.0", [listKey, postKey](Store& s, const Value& post) {
      Value out = Value::array();
      for (const auto& [id, m] : s.members) {
        if (sharingListHas(m[listKey], post.value(postKey, Value()))) out.push_back(sharingListEntry(m));
      }
      return CloudReply::ok(out);
    });
  }
  onRelation("vanyx.m.sharing.member.detail.get", "2.0", [](Store&, Value& m, const Value&) {
    Value devices = Value::array();
    for (const auto& id : m["devIds"])
      devices.push_back({{"id", id}, {"name", "device " + id.get<std::string>()}, {"share", true}});
    return CloudReply::ok(Value{{"devices", devices},
                                {"mobile", m.value("mobile", std::string())},
                                {"name", "display " + m.value("username", std::string())},
                                {"nameWithoutRemark", m.value("nameWithoutRemark", std::string())},
                                {"remarkName", m.value("remarkName", std::string())},
                                {"autoSharing", m.value("autoSharing", false)}});
  });
  onRelation("vanyx.m.sharing.member.remove", "1.0", [](Store& s, Value& m, const Value&) {
    s.members.erase(m["id"].get<int64_t>());
    return CloudReply::ok(true);
  });
  for (const char* api : {"vanyx.m.sharing.member.name.update", "vanyx.m.sharing.sharer.name.update"}) {
    onRelation(
        api, "1.0",
        [](Store&, Value& relation, const Value& post) {
          relation["remarkName"] = sharingText(post, "name");
          return CloudReply::ok(true);
        },
        std::string_view(api).find("sharer") != std::string_view::npos);
  }
  on("vanyx.m.sharing.invite", "1.0", [](Store& s, const Value& post) {
    Value sent = post;
    sent["id"] = s.nextShare++;
    s.sent.push_back(sent);
    return CloudReply::ok(sent["id"]);
  });

  // Shares with the user.
  on("vanyx.m.sharing.accept", "1.0", [](Store& s, const Value& post) {
    const Value id = post.value("id", Value());
    auto it = id.is_number_integer() ? s.invitations.find(id.get<int64_t>()) : s.invitations.end();
    if (it == s.invitations.end()) return CloudReply::fail("INVITATION_NOT_EXISTS", id.dump());
    s.homes.addSharedDevice(it->second);
    s.invitations.erase(it);
    return CloudReply::ok(true);
  });
  on("vanyx.m.sharing.sharer.list", "2.0", [](Store& s, const Value&) {
    Value out = Value::array();
    for (const auto& [id, sharer] : s.sharers) {
      Value entry = sharingListEntry(sharer);
      entry["memberName"] = sharer.value("name", std::string());
      out.push_back(entry);
    }
    return CloudReply::ok(out);
  });
  onRelation(
      "vanyx.m.sharing.sharer.detail.get", "1.0",
      [](Store&, Value& sharer, const Value&) {
        Value devices = Value::array();
        for (const auto& d : sharer["devices"]) {
          devices.push_back({{"id", d.value("devId", Value())},
                             {"name", d.value("name", Value())},
                             {"share", true},
                             {"room", "Hall"},
                             {"homeName", "Their home"}});
        }
        return CloudReply::ok(Value{{"devices", devices},
                                    {"mobile", sharer.value("mobile", std::string())},
                                    {"nameWithoutRemark", sharer.value("name", std::string())},
                                    {"remarkName", sharer.value("remarkName", std::string())}});
      },
      true);
  onRelation(
      "vanyx.m.sharing.sharer.remove", "1.0",
      [](Store& s, Value& sharer, const Value&) {
        for (const auto& d : sharer["devices"]) s.homes.removeSharedDevice(d.value("devId", std::string()));
        for (const auto& g : sharer["groups"]) s.homes.removeSharedGroup(sharingIdText(g.value("id", Value())));
        s.sharers.erase(sharer["id"].get<int64_t>());
        return CloudReply::ok(true);
      },
      true);
  on("vanyx.m.sharing.sharer.resowner.find", "1.0", [](Store& s, const Value& post) {
    Value* sharer = s.ownerOf(sharingText(post, "resId"), sharingText(post, "resType") == "device_group");
    if (!sharer) return CloudReply::fail("RESOURCE_NOT_EXISTS", sharingText(post, "resId"));
    return CloudReply::ok(Value{{"name", sharer->value("name", std::string())},
                                {"mobile", sharer->value("mobile", std::string())},
                                {"email", sharer->value("email", std::string())}});
  });
  for (const char* version : {"1.0", "3.0"}) {
    on("vanyx.m.sharing.sharer.remove.res", version, [](Store& s, const Value& post) { return s.giveBack(post); });
  }
}

void WorldSharing::addAccount(const std::string& account, const std::string& name) {
  std::lock_guard lock(store_->mutex);
  store_->accountNames[account] = name;
}

void WorldSharing::addMember(Value member) {
  std::lock_guard lock(store_->mutex);
  for (const char* key : {"devIds", "devGroupIds"}) {
    if (!member.contains(key)) member[key] = Value::array();
  }
  const int64_t id = member.value("id", int64_t{0});
  store_->members[id] = std::move(member);
}

void WorldSharing::addSharer(Value sharer, Value devices, Value groups) {
  std::lock_guard lock(store_->mutex);
  for (const auto& d : devices) store_->homes.addSharedDevice(d);
  for (const auto& g : groups) store_->homes.addSharedGroup(g);
  sharer["devices"] = std::move(devices);
  sharer["groups"] = std::move(groups);
  const int64_t id = sharer.value("id", int64_t{0});
  store_->sharers[id] = std::move(sharer);
}

void WorldSharing::addInvitation(int64_t shareId, Value device) {
  std::lock_guard lock(store_->mutex);
  store_->invitations[shareId] = std::move(device);
}

Value WorldSharing::member(int64_t id) const {
  std::lock_guard lock(store_->mutex);
  auto it = store_->members.find(id);
  return it == store_->members.end() ? Value() : it->second;
}

Value WorldSharing::sentInvitations() const {
  std::lock_guard lock(store_->mutex);
  return store_->sent;
}

}  // namespace vanyx::testbed
