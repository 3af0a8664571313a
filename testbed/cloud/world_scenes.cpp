#include "testbed/cloud/world_scenes.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace vanyx::testbed {

namespace {

constexpr int64_t kWorldGeofenceEntityType = 10;

double numberOf(const Value& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return std::strtod(v.get<std::string>().c_str(), nullptr);
  return 0;
}

std::string textOf(const Value& post, const char* key) {
  if (!post.is_object()) return {};
  auto it = post.find(key);
  if (it == post.end()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// The home a call is about: "gid" of the query, else of the post data.
int64_t sceneHomeOfCall(const CloudCall& call) {
  if (auto it = call.query.find("gid"); it != call.query.end()) return std::strtoll(it->second.c_str(), nullptr, 10);
  if (call.postData.is_object() && call.postData.contains("gid")) {
    return static_cast<int64_t>(numberOf(call.postData["gid"]));
  }
  return 0;
}

// Rule ids of a post: "ruleIds" as an array or a comma-separated text.
std::vector<std::string> sceneRuleIdsOf(const Value& post) {
  std::vector<std::string> ids;
  const Value list = post.is_object() ? post.value("ruleIds", Value()) : Value();
  if (list.is_array()) {
    for (const auto& id : list) ids.push_back(id.is_string() ? id.get<std::string>() : id.dump());
  } else if (list.is_string()) {
    std::string text = list.get<std::string>();
    size_t start = 0;
    while (start <= text.size()) {
      size_t comma = text.find(',', start);
      if (comma == std::string::npos) comma = text.size();
      if (comma > start) ids.push_back(text.substr(start, comma - start));
      start = comma + 1;
    }
  }
  return ids;
}

// The rule a save posts: its "ruleExpr" (an object or JSON text) when present, else the post itself.
Value sceneRuleOfSave(const Value& post) {
  if (!post.is_object()) return Value::object();
  auto expr = post.find("ruleExpr");
  if (expr == post.end()) return post;
  if (expr->is_object()) return *expr;
  if (expr->is_string()) {
    Value parsed = Value::parse(expr->get<std::string>(), nullptr, false);
    if (parsed.is_object()) return parsed;
  }
  return Value::object();
}

}  // namespace

struct WorldScenes::Store {
  mutable std::mutex mutex;
  std::vector<std::pair<std::string, Value>> cities;  // country code, record
  std::map<std::string, std::string> failing;         // API name -> error code
  std::map<std::string, Value> answers;               // API name -> result answered instead
  std::map<int64_t, Value> rules;                     // home -> array of rules
  std::map<int64_t, Value> recommendations, topRecommendations, collections, recommendDeviceLists;
  std::map<int64_t, Value> deviceRecommendMaps;
  Value fenceReports = Value::array();  // post data of each geofence crossing report, in order
  Value securitySwitch = 1;
  std::map<int64_t, Value> logs;     // home -> array of log records, newest first
  std::map<std::string, Value> logDetails;  // event id -> array of action details
  Value hasNewLogs = 0;
  std::function<void(const std::string&)> triggerListener;  // told the id of every rule triggered
  int64_t nextRuleNumber = 1;
  int64_t nextFenceNumber = 1;

  CloudReply answer(const std::string& apiName, const std::function<CloudReply()>& reply) {
    std::lock_guard lock(mutex);
    if (auto it = failing.find(apiName); it != failing.end()) return CloudReply::fail(it->second, apiName + " failed");
    if (auto it = answers.find(apiName); it != answers.end()) return CloudReply::ok(it->second);
    return reply();
  }

  Value& rulesOf(int64_t home) {
    Value& list = rules[home];
    if (!list.is_array()) list = Value::array();
    return list;
  }
  static Value listOf(const std::map<int64_t, Value>& lists, int64_t home, Value fallback = Value::array()) {
    auto it = lists.find(home);
    return it == lists.end() ? fallback : it->second;
  }
  // The rule of that id in the home (any home when `home` is 0).
  Value* findRule(int64_t home, const std::string& id) {
    for (auto& [ruleHome, list] : rules) {
      if (home != 0 && ruleHome != home) continue;
      for (auto& rule : list) {
        if (textOf(rule, "id") == id) return &rule;
      }
    }
    return nullptr;
  }
  // Gives the rule an id and its geofences fence ids, then stores it (replacing the rule of its id).
  Value saveRule(int64_t home, Value rule) {
    if (textOf(rule, "id").empty()) rule["id"] = "rule-" + std::to_string(nextRuleNumber++);
    if (rule.contains("conditions") && rule["conditions"].is_array()) {
      for (auto& condition : rule["conditions"]) {
        if (!condition.is_object() || numberOf(condition.value("entityType", Value())) != kWorldGeofenceEntityType) continue;
        if (textOf(condition, "entityId").empty()) condition["entityId"] = "fence-" + std::to_string(nextFenceNumber++);
      }
    }
    if (Value* existing = findRule(home, textOf(rule, "id"))) {
      *existing = rule;
    } else {
      rulesOf(home).push_back(rule);
    }
    return rule;
  }
  bool removeRule(const std::string& id) {
    for (auto& [home, list] : rules) {
      for (size_t i = 0; i < list.size(); ++i) {
        if (textOf(list[i], "id") == id) {
          list.erase(i);
          return true;
        }
      }
    }
    return false;
  }
};

WorldScenes::WorldScenes(TestCloud& cloud) : store_(std::make_shared<Store>()) {
  using Handler = std::function<CloudReply(Store&, const CloudCall&)>;
  auto on = [&](const char* api, const char* version, Handler handler) {
    cloud.on(api, version, [store = store_, name = std::string(api), handler = std::move(handler)](const CloudCall& call) {
      return store->answer(name, [&] { return handler(*store, call); });
    });
  };
  auto answerTrue = [](Store&, const CloudCall&) { return CloudReply::ok(true); };

  // City look-ups.
  on("vanyx.p.weather.city.info.position", "1.0", [](Store& s, const CloudCall& call) {
    double lat = numberOf(call.postData.value("lat", Value())), lon = numberOf(call.postData.value("lon", Value()));
    const Value* nearest = nullptr;
    double best = std::numeric_limits<double>::infinity();
    for (const auto& [country, city] : s.cities) {
      double dLat = numberOf(city.value("tempLatitude", Value())) - lat;
      double dLon = numberOf(city.value("tempLongitude", Value())) - lon;
      double distance = dLat * dLat + dLon * dLon;
      if (distance < best) best = distance, nearest = &city;
    }
    return CloudReply::ok(nearest ? *nearest : Value());
  });
  on("vanyx.p.weather.city.info.list", "1.0", [](Store& s, const CloudCall& call) {
    std::string code = textOf(call.postData, "countryCode");
    Value list = Value::array();
    for (const auto& [country, city] : s.cities) {
      if (country == code) list.push_back(city);
    }
    return CloudReply::ok(list);
  });
  on("vanyx.p.weather.city.info.id", "1.0", [](Store& s, const CloudCall& call) {
    std::string id = textOf(call.postData, "cityId");
    for (const auto& [country, city] : s.cities) {
      const Value& cityId = city.value("cityId", Value());
      if ((cityId.is_string() ? cityId.get<std::string>() : cityId.dump()) == id) return CloudReply::ok(city);
    }
    return CloudReply::fail("CITY_NOT_EXISTS", "no city " + id);
  });

  // Rules.
  auto listRules = [](Store& s, const CloudCall& call) { return CloudReply::ok(s.rulesOf(sceneHomeOfCall(call))); };
  on("vanyx.m.linkage.rule.query", "5.0", listRules);
  on("vanyx.m.linkage.rule.simple.query", "5.0", listRules);
  on("m.scene.homepage.rule.list", "1.0", [](Store& s, const CloudCall& call) {
    // One page: "rulePageQuery" is JSON text of {"offset", "limit", ...}; without it, every rule.
    const Value& all = s.rulesOf(sceneHomeOfCall(call));
    Value query = call.postData.value("rulePageQuery", Value());
    if (query.is_string()) query = Value::parse(query.get<std::string>(), nullptr, false);
    if (!query.is_object()) return CloudReply::ok(Value{{"datas", all}});
    const auto offset = static_cast<size_t>(std::max(0.0, numberOf(query.value("offset", Value(0)))));
    const auto limit = static_cast<size_t>(std::max(0.0, numberOf(query.value("limit", Value(0)))));
    Value page = Value::array();
    for (size_t i = offset; i < all.size() && page.size() < limit; ++i) page.push_back(all[i]);
    return CloudReply::ok(Value{{"datas", page}});
  });
  auto detail = [](Store& s, int64_t home, const std::string& id) {
    Value* rule = s.findRule(home, id);
    return rule ? CloudReply::ok(*rule) : CloudReply::fail("RULE_NOT_EXIST", "no rule " + id);
  };
  on("vanyx.m.linkage.rule.detail.find", "3.0", [detail](Store& s, const CloudCall& call) {
    return detail(s, sceneHomeOfCall(call), textOf(call.postData, "ruleId"));
  });
  on("m.scene.rule.detail", "1.0", [detail](Store& s, const CloudCall& call) {
    // The query is JSON text (a dictionary is read as well).
    Value query = call.postData.value("ruleDetailQuery", Value());
    if (query.is_string()) query = Value::parse(query.get<std::string>(), nullptr, false);
    return detail(s, sceneHomeOfCall(call), textOf(query, "ruleId"));
  });
  on("vanyx.m.linkage.rule.save", "5.0", [](Store& s, const CloudCall& call) {
    Value rule = sceneRuleOfSave(call.postData);
    int64_t home = sceneHomeOfCall(call);
    if (home == 0) home = static_cast<int64_t>(numberOf(rule.value("ownerId", Value())));
    return CloudReply::ok(s.saveRule(home, std::move(rule)));
  });
  auto changeRule = [](const char* field, Value value) {
    return [field, value](Store& s, const CloudCall& call) {
      Value* rule = s.findRule(0, textOf(call.postData, "ruleId"));
      if (!rule) return CloudReply::fail("RULE_NOT_EXIST", "no such rule");
      (*rule)[field] = value.is_null() ? Value((*rule).value(field, 0) + 1) : value;
      return CloudReply::ok(true);
    };
  };
  on("vanyx.m.linkage.rule.trigger", "1.0", [countTrigger = changeRule("triggerCount", Value())](Store& s, const CloudCall& call) {
    CloudReply reply = countTrigger(s, call);
    if (s.triggerListener && reply.errorCode.empty()) s.triggerListener(textOf(call.postData, "ruleId"));
    return reply;
  });
  on("vanyx.m.linkage.rule.enable", "1.0", changeRule("enabled", true));
  on("vanyx.m.linkage.rule.disable", "1.0", changeRule("enabled", false));
  on("vanyx.m.linkage.rule.remove", "1.0", [](Store& s, const CloudCall& call) {
    return CloudReply::ok(s.removeRule(textOf(call.postData, "ruleId")));
  });
  on("vanyx.m.linkage.rule.removeBatch", "1.0", [](Store& s, const CloudCall& call) {
    for (const auto& id : sceneRuleIdsOf(call.postData)) s.removeRule(id);
    return CloudReply::ok(true);
  });
  on("vanyx.m.linkage.rule.predefined.remove", "1.0", answerTrue);
  on("vanyx.m.linkage.rule.sort", "1.0", [](Store& s, const CloudCall& call) {
    Value& list = s.rulesOf(sceneHomeOfCall(call));
    Value sorted = Value::array();
    for (const auto& id : sceneRuleIdsOf(call.postData)) {
      for (const auto& rule : list) {
        if (textOf(rule, "id") == id) sorted.push_back(rule);
      }
    }
    for (const auto& rule : list) {
      if (std::find(sorted.begin(), sorted.end(), rule) == sorted.end()) sorted.push_back(rule);
    }
    list = std::move(sorted);
    return CloudReply::ok(true);
  });

  // Geofence crossings the phone reports.
  on("vanyx.m.linkage.pass.fence.report", "1.0", [](Store& s, const CloudCall& call) {
    s.fenceReports.push_back(call.postData);
    return CloudReply::ok(true);
  });

  // Catalogues and device and DP lists: empty lists unless a test sets an answer.
  auto emptyList = [](Store&, const CloudCall&) { return CloudReply::ok(Value::array()); };
  for (auto [api, version] : std::initializer_list<std::pair<const char*, const char*>>{
           {"vanyx.m.linkage.condition.all", "3.0"},      {"vanyx.m.linkage.condition.env", "2.0"},
           {"vanyx.m.linkage.condition.source", "4.0"},   {"m.scene.condition.source", "1.0"},
           {"m.scene.status.cond.source", "1.0"},         {"m.scene.condition.extend.config.get", "1.0"},
           {"m.scene.action.extend.config.get", "1.0"},   {"vanyx.m.linkage.function.list", "3.0"},
           {"m.scene.function.list", "1.0"},              {"vanyx.m.action.list", "1.0"},
           {"vanyx.m.action.list", "2.0"},                {"vanyx.m.linkage.dev.list", "2.0"},
           {"vanyx.m.linkage.dev.group.list", "3.0"},     {"m.scene.device.list", "1.0"},
           {"vanyx.m.linkage.face.dev.list", "1.0"},      {"vanyx.m.linkage.cond.dev.list", "1.0"},
           {"vanyx.m.app.smart.scene.getBizEntryList", "1.0"}, {"vanyx.m.linkage.res.cover.list", "1.0"},
           {"vanyx.m.linkage.res.cover.list", "2.0"}}) {
    on(api, version, emptyList);
  }
  on("m.scene.condition.extend.config.get", "2.0", emptyList);

  // Execution logs: pages of the home's records after the record whose "eventId" is "lastId".
  auto logPage = [](Store& s, const CloudCall& call) {
    const Value all = Store::listOf(s.logs, sceneHomeOfCall(call));
    const std::string lastId = textOf(call.postData, "lastId");
    const int64_t size = static_cast<int64_t>(numberOf(call.postData.value("size", Value(20))));
    Value page = Value::array();
    bool started = lastId.empty();
    for (const auto& record : all) {
      if (!started) {
        started = textOf(record, "eventId") == lastId;
        continue;
      }
      if (static_cast<int64_t>(page.size()) < size) page.push_back(record);
    }
    return CloudReply::ok(Value{{"datas", page}, {"totalCount", all.size()}});
  };
  on("m.scene.log.info.query", "2.0", logPage);
  on("vanyx.m.linkage.log.info.dev.query", "1.0", logPage);
  on("vanyx.m.linkage.log.detail.query", "1.0", [](Store& s, const CloudCall& call) {
    auto it = s.logDetails.find(textOf(call.postData, "eventId"));
    return CloudReply::ok(it == s.logDetails.end() ? Value::array() : it->second);
  });
  on("m.scene.log.has", "1.0", [](Store& s, const CloudCall&) { return CloudReply::ok(s.hasNewLogs); });

  on("vanyx.m.linkage.room.rule.remove", "1.0", answerTrue);
  on("vanyx.m.linkage.room.rule.sort", "1.0", answerTrue);
  on("m.scene.multi.rule.room.save", "1.0", answerTrue);
  on("m.scene.get.security.switch", "1.0", [](Store& s, const CloudCall&) { return CloudReply::ok(s.securitySwitch); });

  // Recommendations.
  auto recommendations = [](Store& s, const CloudCall& call) {
    return CloudReply::ok(Store::listOf(s.recommendations, sceneHomeOfCall(call)));
  };
  for (const char* version : {"3.0", "4.0", "5.0"}) on("vanyx.m.linkage.recom.rule.list", version, recommendations);
  on("vanyx.m.linkage.top.recommend.rule.list", "1.0", [](Store& s, const CloudCall& call) {
    return CloudReply::ok(Store::listOf(s.topRecommendations, sceneHomeOfCall(call)));
  });
  on("vanyx.m.linkage.top.recommend.rule.remove", "1.0", [](Store& s, const CloudCall& call) {
    Value& list = s.topRecommendations[sceneHomeOfCall(call)];
    const std::string id = textOf(call.postData, "recommendId");
    if (list.is_array()) {
      Value kept = Value::array();
      for (const auto& rule : list) {
        if (textOf(rule, "id") != id) kept.push_back(rule);
      }
      list = std::move(kept);
    }
    return CloudReply::ok(true);
  });
  on("m.scene.recommend.ai.dev.list", "1.0", emptyList);
  on("m.scene.recommend.ai.add", "1.0", answerTrue);
  on("m.scene.recommend.ai.add.batch", "1.0", answerTrue);
  on("m.scene.recommend.dev.list", "1.0", [](Store& s, const CloudCall& call) {
    return CloudReply::ok(Store::listOf(s.deviceRecommendMaps, sceneHomeOfCall(call), Value::object()));
  });
  auto findRecommendation = [](Store& s, int64_t home, const std::string& id) -> std::optional<Value> {
    for (const auto& rule : Store::listOf(s.recommendations, home)) {
      if (textOf(rule, "id") == id) return rule;
    }
    return std::nullopt;
  };
  on("vanyx.m.linkage.recommend.detail", "1.0", [findRecommendation](Store& s, const CloudCall& call) {
    auto rule = findRecommendation(s, sceneHomeOfCall(call), textOf(call.postData, "id"));
    return rule ? CloudReply::ok(*rule) : CloudReply::fail("RULE_NOT_EXIST", "no recommendation");
  });
  on("vanyx.m.linkage.recom.rule.handle", "2.0", [findRecommendation](Store& s, const CloudCall& call) {
    const int64_t home = sceneHomeOfCall(call);
    const std::string id = textOf(call.postData, "recomRuleId");
    const std::string action = textOf(call.postData, "action");
    auto rule = findRecommendation(s, home, id);
    if (!rule) return CloudReply::fail("RULE_NOT_EXIST", "no recommendation");
    if (action == "save") {
      Value saved = *rule;
      saved.erase("id");
      Value expr = sceneRuleOfSave(call.postData);
      for (auto it = expr.begin(); it != expr.end(); ++it) saved[it.key()] = it.value();
      return CloudReply::ok(s.saveRule(home, std::move(saved)));
    }
    if (action == "remove") {
      Value kept = Value::array();
      for (const auto& r : Store::listOf(s.recommendations, home)) {
        if (textOf(r, "id") != id) kept.push_back(r);
      }
      s.recommendations[home] = std::move(kept);
    }
    return CloudReply::ok(true);
  });
  on("m.scene.recommend.dislike", "1.0", answerTrue);
  on("vanyx.m.linkage.recom.library.match", "2.0", answerTrue);
  on("vanyx.m.linkage.recommend.dev.list", "1.0", [](Store& s, const CloudCall& call) {
    return CloudReply::ok(Store::listOf(s.recommendDeviceLists, sceneHomeOfCall(call)));
  });
  on("vanyx.m.linkage.recom.query.collection", "1.0", [](Store& s, const CloudCall& call) {
    return CloudReply::ok(Store::listOf(s.collections, sceneHomeOfCall(call)));
  });
}

void WorldScenes::addCity(const std::string& countryCode, Value city) {
  std::lock_guard lock(store_->mutex);
  store_->cities.emplace_back(countryCode, std::move(city));
}

void WorldScenes::addRule(int64_t homeId, Value rule) {
  std::lock_guard lock(store_->mutex);
  store_->saveRule(homeId, std::move(rule));
}

Value WorldScenes::rules(int64_t homeId) const {
  std::lock_guard lock(store_->mutex);
  return Store::listOf(store_->rules, homeId);
}

void WorldScenes::setRecommendations(int64_t homeId, Value list) {
  std::lock_guard lock(store_->mutex);
  store_->recommendations[homeId] = std::move(list);
}

Value WorldScenes::recommendations(int64_t homeId) const {
  std::lock_guard lock(store_->mutex);
  return Store::listOf(store_->recommendations, homeId);
}

void WorldScenes::setTopRecommendations(int64_t homeId, Value list) {
  std::lock_guard lock(store_->mutex);
  store_->topRecommendations[homeId] = std::move(list);
}

void WorldScenes::setCollections(int64_t homeId, Value list) {
  std::lock_guard lock(store_->mutex);
  store_->collections[homeId] = std::move(list);
}

void WorldScenes::setRecommendDeviceList(int64_t homeId, Value list) {
  std::lock_guard lock(store_->mutex);
  store_->recommendDeviceLists[homeId] = std::move(list);
}

void WorldScenes::setDeviceRecommendMap(int64_t homeId, Value map) {
  std::lock_guard lock(store_->mutex);
  store_->deviceRecommendMaps[homeId] = std::move(map);
}

Value WorldScenes::fenceReports() const {
  std::lock_guard lock(store_->mutex);
  return store_->fenceReports;
}

void WorldScenes::setSecuritySwitch(Value value) {
  std::lock_guard lock(store_->mutex);
  store_->securitySwitch = std::move(value);
}

void WorldScenes::setLogs(int64_t homeId, Value records) {
  std::lock_guard lock(store_->mutex);
  store_->logs[homeId] = std::move(records);
}

void WorldScenes::setLogDetail(const std::string& eventId, Value details) {
  std::lock_guard lock(store_->mutex);
  store_->logDetails[eventId] = std::move(details);
}

void WorldScenes::setHasNewLogs(Value value) {
  std::lock_guard lock(store_->mutex);
  store_->hasNewLogs = std::move(value);
}

void WorldScenes::setTriggerListener(std::function<void(const std::string& ruleId)> listener) {
  std::lock_guard lock(store_->mutex);
  store_->triggerListener = std::move(listener);
}

void WorldScenes::failApi(const std::string& apiName, const std::string& code) {
  std::lock_guard lock(store_->mutex);
  store_->failing[apiName] = code;
}

void WorldScenes::answerApi(const std::string& apiName, Value result) {
  std::lock_guard lock(store_->mutex);
  store_->answers[apiName] = std::move(result);
}

void WorldScenes::restoreApi(const std::string& apiName) {
  std::lock_guard lock(store_->mutex);
  store_->failing.erase(apiName);
  store_->answers.erase(apiName);
}

}  // namespace vanyx::testbed
