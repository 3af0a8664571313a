#include "testbed/cloud/world_timers.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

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

bool flag(const Value& post, const char* key) { return number(post, key) != 0; }

std::string sdkName(std::string name) {
  if (name.rfind("halvine.", 0) == 0) name.replace(0, 8, "vanyx.");
  return name;
}

// The ids of a status update: "1,2," or a single id.
std::vector<int64_t> idList(const std::string& ids) {
  std::vector<int64_t> out;
  size_t start = 0;
  while (start < ids.size()) {
    size_t end = ids.find(',', start);
    if (end == std::string::npos) end = ids.size();
    if (end > start) out.push_back(std::atoll(ids.substr(start, end - start).c_str()));
    start = end + 1;
  }
  return out;
}

}  // namespace

struct WorldTimers::Store {
  struct Task {
    int64_t status = 1;
    std::vector<Value> timers;  // stored form, see timers()
  };
  mutable std::mutex mutex;
  std::map<std::string, std::map<std::string, Task>> targets;  // target -> task name -> task
  std::map<std::string, std::string> timezones;
  std::map<std::string, std::string> failing;  // SDK API name -> error code
  int64_t nextId = 1001;

  Value* findTimer(const std::string& target, int64_t id, std::string* task = nullptr) {
    for (auto& [name, t] : targets[target]) {
      for (auto& timer : t.timers) {
        if (timer["id"].get<int64_t>() == id) {
          if (task) *task = name;
          return &timer;
        }
      }
    }
    return nullptr;
  }
  void removeTimer(const std::string& target, int64_t id) {
    for (auto& [name, t] : targets[target]) {
      std::erase_if(t.timers, [id](const Value& timer) { return timer["id"].get<int64_t>() == id; });
    }
  }
  Value newTimer(const Value& post, const Value& action) {
    return Value{{"id", nextId++},
                 {"time", action.value("time", Value(""))},
                 {"dps", action.value("dps", Value::object())},
                 {"loops", text(post, "loops")},
                 {"status", !post.contains("status") || flag(post, "status")},
                 {"timezoneId", text(post, "timeZone")},
                 {"aliasName", text(post, "aliasName")},
                 {"isAppPush", flag(post, "isAppPush")}};
  }
  void applyEdit(Value& timer, const Value& post, const Value& action) {
    timer["time"] = action.value("time", Value(""));
    timer["dps"] = action.value("dps", Value::object());
    timer["loops"] = text(post, "loops");
    timer["aliasName"] = text(post, "aliasName");
    timer["isAppPush"] = flag(post, "isAppPush");
    if (post.contains("timeZone")) timer["timezoneId"] = text(post, "timeZone");
    if (post.contains("status")) timer["status"] = flag(post, "status");
  }

  // The device-centred shape of a task's timers: one cloud timer group per timer, whose "id" is the timer's
  // id, holding one timer record with a record id of its own ("id") and a task-side id ("timerId").
  static Value groupsOf(const Task& task) {
    Value groups = Value::array();
    for (const auto& timer : task.timers) {
      Value record = timer;
      const int64_t id = timer["id"].get<int64_t>();
      record["id"] = id * 10;
      record["timerId"] = std::to_string(id * 10 + 1);
      record["date"] = "";
      groups.push_back(Value{{"id", timer["id"]}, {"timers", Value::array({record})}});
    }
    return groups;
  }
  // The unified shape: "dps" as JSON text.
  static Value unifiedTimersOf(const Task& task) {
    Value timers = Value::array();
    for (const auto& timer : task.timers) {
      Value record = timer;
      record["dps"] = timer["dps"].dump();
      timers.push_back(std::move(record));
    }
    return timers;
  }
};

WorldTimers::WorldTimers(TestCloud& cloud) : store_(std::make_shared<Store>()) {
  using Answer = std::function<CloudReply(Store&, const Value& post)>;
  auto on = [&](const char* api, const char* version, Answer answer) {
    cloud.on(api, version, [store = store_, name = std::string(api), answer = std::move(answer)](const CloudCall& call) {
      std::lock_guard lock(store->mutex);
      if (auto it = store->failing.find(name); it != store->failing.end()) {
        return CloudReply::fail(it->second, name + " failed");
      }
      return answer(*store, call.postData);
    });
  };
  auto firstInstruction = [](const Value& post) {
    const Value instruct = post.value("instruct", Value::array());
    return instruct.is_array() && !instruct.empty() ? instruct.front() : Value::object();
  };

  // Device-centred family.
  on("vanyx.m.timer.group.add", "4.0", [firstInstruction](Store& s, const Value& post) {
    Value timer = s.newTimer(post, firstInstruction(post));
    s.targets[text(post, "bizId")][text(post, "category")].timers.push_back(timer);
    return CloudReply::ok(timer["id"]);
  });
  on("vanyx.m.timer.category.list", "1.0", [](Store& s, const Value& post) {
    Value tasks = Value::array();
    for (const auto& [name, task] : s.targets[text(post, "devId")]) {
      tasks.push_back(Value{{"category", name}, {"status", task.status}});
    }
    return CloudReply::ok(tasks);
  });
  on("vanyx.m.timer.category.status.update", "1.0", [](Store& s, const Value& post) {
    auto& tasks = s.targets[text(post, "devId")];
    auto it = tasks.find(text(post, "category"));
    if (it == tasks.end()) return CloudReply::fail("TASK_NOT_EXIST", "no such task");
    it->second.status = number(post, "status");
    return CloudReply::ok(true);
  });
  on("vanyx.m.timer.group.status.update", "2.0", [](Store& s, const Value& post) {
    Value* timer = s.findTimer(text(post, "bizId"), std::atoll(text(post, "groupId").c_str()));
    if (!timer) return CloudReply::fail("TIMER_NOT_EXIST", "no such timer");
    (*timer)["status"] = flag(post, "status");
    return CloudReply::ok(true);
  });
  on("vanyx.m.timer.group.remove", "2.0", [](Store& s, const Value& post) {
    s.removeTimer(text(post, "bizId"), std::atoll(text(post, "groupId").c_str()));
    return CloudReply::ok(true);
  });
  on("vanyx.m.timer.group.update", "4.0", [firstInstruction](Store& s, const Value& post) {
    Value* timer = s.findTimer(text(post, "bizId"), std::atoll(text(post, "groupId").c_str()));
    if (!timer) return CloudReply::fail("TIMER_NOT_EXIST", "no such timer");
    s.applyEdit(*timer, post, firstInstruction(post));
    return CloudReply::ok(true);
  });
  on("vanyx.m.timer.group.list", "2.0", [](Store& s, const Value& post) {
    Store::Task none;
    auto& tasks = s.targets[text(post, "bizId")];
    auto it = tasks.find(text(post, "category"));
    return CloudReply::ok(Value{{"groups", Store::groupsOf(it == tasks.end() ? none : it->second)}});
  });
  on("vanyx.m.timer.all.list", "2.0", [](Store& s, const Value& post) {
    Value entries = Value::array();
    for (const auto& [name, task] : s.targets[text(post, "bizId")]) {
      entries.push_back(Value{{"category", {{"category", name}, {"status", task.status}}},
                              {"groups", Store::groupsOf(task)}});
    }
    return CloudReply::ok(entries);
  });
  on("vanyx.m.device.timezone.update", "1.0", [](Store& s, const Value& post) {
    s.timezones[text(post, "devId")] = text(post, "timezoneId");
    return CloudReply::ok(true);
  });

  // Unified family.
  on("vanyx.m.clock.dps.add", "1.0", [](Store& s, const Value& post) {
    Value timer = s.newTimer(post, post.value("actions", Value::object()));
    s.targets[text(post, "bizId")][text(post, "category")].timers.push_back(timer);
    return CloudReply::ok(timer["id"]);
  });
  on("vanyx.m.clock.dps.list", "1.0", [](Store& s, const Value& post) {
    Store::Task none;
    auto& tasks = s.targets[text(post, "bizId")];
    auto it = tasks.find(text(post, "category"));
    return CloudReply::ok(Value{{"timers", Store::unifiedTimersOf(it == tasks.end() ? none : it->second)}});
  });
  on("vanyx.m.clock.dps.list", "2.0", [](Store& s, const Value& post) {
    Value entries = Value::array();
    for (const auto& [name, task] : s.targets[text(post, "bizId")]) {
      entries.push_back(
          Value{{"category", name}, {"categoryStatus", task.status}, {"timers", Store::unifiedTimersOf(task)}});
    }
    return CloudReply::ok(entries);
  });
  on("vanyx.m.clock.dps.update", "1.0", [](Store& s, const Value& post) {
    Value* timer = s.findTimer(text(post, "bizId"), number(post, "id"));
    if (!timer) return CloudReply::fail("TIMER_NOT_EXIST", "no such timer");
    s.applyEdit(*timer, post, post.value("actions", Value::object()));
    return CloudReply::ok(true);
  });
  on("vanyx.m.clock.batch.status.update", "1.0", [](Store& s, const Value& post) {
    const std::string target = text(post, "bizId");
    const int64_t status = number(post, "status");
    for (int64_t id : idList(text(post, "ids"))) {
      if (status == 2) {
        s.removeTimer(target, id);
      } else if (Value* timer = s.findTimer(target, id)) {
        (*timer)["status"] = status != 0;
      }
    }
    return CloudReply::ok(true);
  });
  on("vanyx.m.clock.category.status.update", "1.0", [](Store& s, const Value& post) {
    auto& tasks = s.targets[text(post, "bizId")];
    auto it = tasks.find(text(post, "category"));
    if (it == tasks.end()) return CloudReply::fail("TASK_NOT_EXIST", "no such task");
    if (number(post, "status") == 2) {
      tasks.erase(it);
    } else {
      it->second.status = number(post, "status");
    }
    return CloudReply::ok(true);
  });
}

Value WorldTimers::timers(const std::string& target, const std::string& task) const {
  std::lock_guard lock(store_->mutex);
  auto t = store_->targets.find(target);
  if (t == store_->targets.end()) return Value::array();
  auto it = t->second.find(task);
  return it == t->second.end() ? Value::array() : Value(it->second.timers);
}

std::optional<int64_t> WorldTimers::taskStatus(const std::string& target, const std::string& task) const {
  std::lock_guard lock(store_->mutex);
  auto t = store_->targets.find(target);
  if (t == store_->targets.end()) return std::nullopt;
  auto it = t->second.find(task);
  if (it == t->second.end()) return std::nullopt;
  return it->second.status;
}

std::optional<std::string> WorldTimers::timezoneOf(const std::string& devId) const {
  std::lock_guard lock(store_->mutex);
  auto it = store_->timezones.find(devId);
  if (it == store_->timezones.end()) return std::nullopt;
  return it->second;
}

void WorldTimers::failApi(const std::string& apiName, const std::string& code) {
  std::lock_guard lock(store_->mutex);
  store_->failing[sdkName(apiName)] = code;
}

void WorldTimers::restoreApi(const std::string& apiName) {
  std::lock_guard lock(store_->mutex);
  store_->failing.erase(sdkName(apiName));
}

}  // namespace vanyx::testbed
