/*
 * Checks a property, action or event message against definitions from the capability model and
 * builds a new payload from the entries that pass. filterPayload picks the filter by message type.
 * The action and event filters find their definition by code and share one parameter routine,
 * while properties have a loop of their own because of access modes and report times. Bad entries
 * are dropped one by one, so a caller can get a reduced result together with an error.
 */
#include "device_model/dp/vanyx_model_message_filter_service.h"

#include <cmath>

#include "device_model/device_errors.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

// Report times of property items: the current Unix time in seconds, times 100, truncated.
int64_t nowTime() { return static_cast<int64_t>(std::trunc(Clock::wallSecondsSince1970() * 100)); }

// Answers the first non-null entry with this code, so a later duplicate has no effect. The list
// must hold pointers, since nullptr stands for not found.
template <class List>
auto findByCode(const List& list, const std::string& code) -> typename List::value_type {
  for (const auto& item : list) {
    if (item && item->code() == code) return item;
  }
  return nullptr;
}

// Answers the type spec of the first definition with this code; none when no definition has it or
// the definitions are not an array.
std::optional<VanyxSmartVanyxModelTypeSpec> paramSpec(const std::string& code, const Value& params) {
  if (!params.is_array()) return std::nullopt;
  for (const auto& definition : params) {
    if (!definition.is_object() || vanyxsdk_toString(definition.value("code", Value())) != code) continue;
    return VanyxSmartVanyxModelTypeSpec(definition.value("typeSpec", Value()));
  }
  return std::nullopt;
}

// Equal size plus the presence of each key rules out extra keys: {"value": 1, "time": 5, "unit":
// 2} has size 3 and fails for value and time.
bool hasExactly(const Value& item, std::initializer_list<const char*> keys) {
  if (!item.is_object() || item.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!item.contains(key)) return false;
  }
  return true;
}

}  // namespace

std::optional<Value> VanyxVanyxModelMessageFilterService::filterPayload(const Value& payload, uint64_t type,
                                                                        const VanyxSmartVanyxModel& model,
                                                                        const std::string& devId, bool isPublish,
                                                                        std::optional<VanyxError>* error) {
  switch (type) {
    case kVanyxModelMessageProperty:
      return filterProperties(payload, devId, model.allProperties(), isPublish, error);
    case kVanyxModelMessageAction:
      return filterAction(payload, devId, model.allActions(), isPublish, error);
    case kVanyxModelMessageEvent:
      return filterEvent(payload, devId, model.allEvents(), isPublish, error);
    default:
      return payload;
  }
}

Value VanyxVanyxModelMessageFilterService::filterProperties(const Value& payload, const std::string& devId,
                                                           const VanyxSmartVanyxPropertyList& properties,
                                                           bool isPublish, std::optional<VanyxError>* error) {
  const Value input = payload.is_object() ? payload : Value::object();
  Value result = Value::object();
  Value illegal = Value::array();
  for (const auto& [code, x] : input.items()) {
    auto property = findByCode(properties, code);
    if (!property) {
      illegal.push_back(code);
      continue;
    }
    Value value = x;
    Value entry = x;
    // Brings a report item to the form {"value", "time"}: a bare 21 becomes {"value": 21, "time":
    // now}, and an item with its own time keeps it. An object with other keys counts as a bare
    // value and is wrapped whole.
    if (!isPublish) {
      if (hasExactly(x, {"value", "time"})) {
        value = x["value"];
      } else if (hasExactly(x, {"value"})) {
        value = x["value"];
        entry["time"] = nowTime();
      } else {
        entry = Value{{"value", x}, {"time", nowTime()}};
      }
    }
    // Null passes without the access and type checks, so this test has to stay ahead of them.
    if (value.is_null()) {
      result[code] = entry;
      continue;
    }
    if (isPublish && property->accessMode() == "ro") {
      illegal.push_back(code);
      continue;
    }
    auto valid = VanyxSmartVanyxModelTypeSpec(property->typeSpec()).validForValue(value, isPublish);
    if (!valid) {
      illegal.push_back(code);
      continue;
    }
    // A publish carries the bare converted value; a report keeps its time and has only the value
    // replaced.
    if (isPublish) {
      result[code] = std::move(*valid);
    } else {
      entry["value"] = std::move(*valid);
      result[code] = std::move(entry);
    }
  }
  // Codes are unique and each kept one adds one entry, so the sizes differ exactly when something
  // was dropped. The entries that passed are still returned.
  if (result.size() != input.size() || input.empty()) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "properties invalid format devId:{} illegal:{}", devId, illegal.dump());
    if (error) *error = vanyxDeviceCoreError(VanyxDeviceCoreErrorDpIllegal, "dp_data_illegal");
  }
  return result;
}

std::optional<Value> VanyxVanyxModelMessageFilterService::filterAction(const Value& payload, const std::string& devId,
                                                                       const VanyxSmartVanyxActionList& actions,
                                                                       bool isPublish,
                                                                       std::optional<VanyxError>* error) {
  const Value code = payload.is_object() ? payload.value("actionCode", Value()) : Value();
  auto action = findByCode(actions, vanyxsdk_toString(code));
  // An unknown action leaves `error` untouched, so a caller has to test the result as well.
  if (!action) return std::nullopt;
  return filterWithInputOutParams(isPublish ? action->inputParams() : action->outputParams(), payload, isPublish,
                                  error, devId, "action");
}

std::optional<Value> VanyxVanyxModelMessageFilterService::filterEvent(const Value& payload, const std::string& devId,
                                                                      const VanyxSmartVanyxEventList& events,
                                                                      bool isPublish,
                                                                      std::optional<VanyxError>* error) {
  if (isPublish) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "event can't publish");
    return std::nullopt;
  }
  const Value code = payload.is_object() ? payload.value("eventCode", Value()) : Value();
  auto event = findByCode(events, vanyxsdk_toString(code));
  if (!event) return std::nullopt;
  return filterWithInputOutParams(event->outputParams(), payload, false, error, devId, "event");
}

Value VanyxVanyxModelMessageFilterService::filterWithInputOutParams(const Value& params, const Value& payload,
                                                                   bool isPublish, std::optional<VanyxError>* error,
                                                                   const std::string& devId, std::string_view tag) {
  const char* key = isPublish ? "inputParams" : "outputParams";
  // Missing parameters become an empty dictionary: the size test below then compares 0 with 0 and
  // reports no error.
  Value given = payload.is_object() ? payload.value(key, Value()) : Value();
  if (!given.is_object()) given = Value::object();
  Value result = Value::object();
  Value illegal = Value::array();
  for (const auto& [code, v] : given.items()) {
    auto spec = paramSpec(code, params);
    // Unlike in filterProperties, null is rejected here. For {"a": 1, "b": null} with a valid, the
    // result has size 1 against 2, which sets the error.
    if (!spec || v.is_null()) {
      illegal.push_back(code);
      continue;
    }
    auto valid = spec->validForValue(v, isPublish);
    if (!valid) {
      illegal.push_back(code);
      continue;
    }
    result[code] = std::move(*valid);
  }
  if (result.size() != given.size()) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "{} invalid format devId:{} illegal: {}", tag, devId, illegal.dump());
    if (error) {
      *error = vanyxDeviceCoreError(VanyxDeviceCoreErrorDpIllegal, std::string(tag) + "_data_illegal");
    }
  }
  // Starts from the whole payload so that its other fields, such as the action or event code,
  // survive.
  Value out = payload.is_object() ? payload : Value::object();
  out[key] = std::move(result);
  return out;
}

}  // namespace vanyx
