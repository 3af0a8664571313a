/*
 * Rewrites the cloud's timer lists on copies, leaving the input untouched. Lookups go through one
 * helper that answers null for a missing key or a non-dictionary, so nested levels can be read in
 * a chain. The device-centred lists keep one timer per group, the unified ones every timer
 * dictionary.
 */
#include "services/timers/timer_list_processing.h"

#include "foundation/json.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

const Value& member(const Value& dictionary, const char* key) {
  // Static because callers hold the result by reference; a local null would dangle.
  static const Value none;
  if (!dictionary.is_object()) return none;
  auto it = dictionary.find(key);
  return it == dictionary.end() ? none : *it;
}

}  // namespace

Value vanyxTimerGroupListTimers(const Value& result) {
  Value out = Value::array();
  const Value& groups = member(result, "groups");
  if (!groups.is_array()) return out;
  for (const auto& group : groups) {
    const Value& timers = member(group, "timers");
    if (!timers.is_array() || timers.empty() || !timers.front().is_object()) continue;
    Value timer = timers.front();
    const Value& groupId = member(group, "id");
    if (!groupId.is_null()) timer["groupId"] = groupId;
    const Value& timerId = member(timer, "timerId");
    // Copied because timerId refers into the very timer being changed. A group with id 9 whose
    // first timer has timerId 42 gives groupId 9 and id 42.
    if (!timerId.is_null()) timer["id"] = Value(timerId);
    out.push_back(std::move(timer));
  }
  return out;
}

Value vanyxTimerAllListByTask(const Value& result) {
  Value out = Value::object();
  if (!result.is_array()) return out;
  for (const auto& entry : result) {
    const Value& name = member(member(entry, "category"), "category");
    if (name.is_null()) continue;
    // Wrapped again as a group list result so the same processing applies; missing groups become
    // null and give the task an empty list.
    Value groups{{"groups", member(entry, "groups")}};
    out[vanyxsdk_toString(name)] = vanyxTimerGroupListTimers(groups);
  }
  return out;
}

Value vanyxUnifiedTimers(const Value& timers) {
  Value out = Value::array();
  if (!timers.is_array()) return out;
  for (const auto& source : timers) {
    if (!source.is_object()) continue;
    Value timer = source;
    const Value& id = member(source, "id");
    if (!id.is_null()) timer["groupId"] = id;
    const Value& dps = member(source, "dps");
    if (dps.is_string()) {
      // Text that does not decode leaves the copied "dps" as it was.
      if (auto decoded = vanyxsdk_objectFromJSONString(dps.get_ref<const std::string&>())) timer["dps"] = *decoded;
    }
    out.push_back(std::move(timer));
  }
  return out;
}

Value vanyxUnifiedTaskTimers(const Value& result) { return vanyxUnifiedTimers(member(result, "timers")); }

Value vanyxUnifiedAllTasks(const Value& result) {
  Value out = Value::array();
  if (!result.is_array()) return out;
  for (const auto& source : result) {
    if (!source.is_object()) continue;
    Value entry = source;
    entry["timers"] = vanyxUnifiedTimers(member(source, "timers"));
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace vanyx
