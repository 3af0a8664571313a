#include "device_model/dp/vanyx_model.h"

#include <algorithm>

#include "foundation/model_mapper.h"
#include "foundation/text_util.h"
#include "foundation/value_convert.h"
#include "device_model/dp/dp_filter_service.h"
#include "device_model/dp/dp_raw_codec.h"

namespace vanyx {

VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartVanyxProperty, VANYX_VANYX_PROPERTY_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartVanyxAction, VANYX_VANYX_ACTION_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartVanyxEvent, VANYX_VANYX_EVENT_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartVanyxServiceModel, VANYX_VANYX_SERVICE_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartVanyxModel, VANYX_VANYX_MODEL_PROPERTIES)

Value VanyxSmartVanyxModel::dpsFromProperties(const Value& properties) const {
  Value dps = Value::object();
  Value dpsTime = Value::object();
  if (properties.is_object()) {
    for (const auto& [code, item] : properties.items()) {
      for (const auto& service : services()) {
        if (!service) continue;
        for (const auto& property : service->properties()) {
          if (!property || property->code() != code) continue;
          const std::string key = std::to_string(property->abilityId());
          if (!item.is_object()) continue;
          if (auto v = item.find("value"); v != item.end()) dps[key] = *v;
          if (auto t = item.find("time"); t != item.end()) dpsTime[key] = *t;
        }
      }
    }
  }
  return Value{{"dps", dps}, {"dpsTime", dpsTime}};
}

VanyxSmartVanyxPropertyList VanyxSmartVanyxModel::allProperties() const {
  VanyxSmartVanyxPropertyList all;
  for (const auto& s : services()) {
    if (s) all.insert(all.end(), s->properties().begin(), s->properties().end());
  }
  return all;
}

VanyxSmartVanyxActionList VanyxSmartVanyxModel::allActions() const {
  VanyxSmartVanyxActionList all;
  for (const auto& s : services()) {
    if (s) all.insert(all.end(), s->actions().begin(), s->actions().end());
  }
  return all;
}

VanyxSmartVanyxEventList VanyxSmartVanyxModel::allEvents() const {
  VanyxSmartVanyxEventList all;
  for (const auto& s : services()) {
    if (s) all.insert(all.end(), s->events().begin(), s->events().end());
  }
  return all;
}

// ---- type specs ----

VanyxSmartVanyxModelTypeSpec::VanyxSmartVanyxModelTypeSpec(const Value& typeSpec) {
  property_ = VanyxSmartSchemaPropertyModel::modelWithJSON(typeSpec.is_object() ? typeSpec : Value::object());
  if (!property_) property_ = std::make_shared<VanyxSmartSchemaPropertyModel>();
}

bool VanyxSmartVanyxModelTypeSpec::isRawError(std::string_view text) { return vanyxsdk_isRawError(text); }

std::optional<VanyxSmartVanyxModelTypeSpec> VanyxSmartVanyxModelTypeSpec::elementTypeSpecForCode(
    const std::string& code) const {
  const Value& fields = property_->properties();
  if (!fields.is_object()) return std::nullopt;
  auto it = fields.find(code);
  if (it == fields.end()) return std::nullopt;
  const Value spec = it->is_object() ? it->value("typeSpec", Value()) : Value();
  return VanyxSmartVanyxModelTypeSpec(spec);
}

std::optional<Value> VanyxSmartVanyxModelTypeSpec::validForValue(const Value& v, bool isPublish) const {
  const auto& p = *property_;
  const std::string& t = p.type();
  if (t == "bool") return v.is_boolean() ? std::optional<Value>(v) : std::nullopt;
  if (t == "enum") {
    // The range holds texts only, so a value of another kind is never a member.
    const auto& range = p.range();
    if (v.is_string() && std::find(range.begin(), range.end(), v.get<std::string>()) != range.end()) return v;
    return std::nullopt;
  }
  if (t == "value") {
    const double n = static_cast<double>(vanyxsdk_toInt(v));
    return p.min() <= n && n <= p.max() ? std::optional<Value>(v) : std::nullopt;
  }
  if (t == "bitmap") {
    const int64_t bits = p.maxlen() >= 1 ? p.maxlen() : static_cast<int64_t>(p.label().size());
    const int64_t n = vanyxsdk_toInt(v);
    return n >= 0 && n <= vanyxsdk_bitmapMaxValue(bits) ? std::optional<Value>(v) : std::nullopt;
  }
  if (t == "string") {
    return static_cast<int64_t>(vanyxsdk_utf8CharacterCount(vanyxsdk_toString(v))) <= p.maxlen() ? std::optional<Value>(v)
                                                                                      : std::nullopt;
  }
  if (t == "raw") {
    const std::string text = vanyxsdk_toString(v);
    if (isPublish) {
      auto b64 = vanyxsdk_rawHexToBase64(text);
      return b64 ? std::optional<Value>(*b64) : std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    auto hex = vanyxsdk_rawBase64ToHex(text);
    if (!hex || hex->empty() || vanyxsdk_isRawError(*hex)) return std::nullopt;
    return Value(*hex);
  }
  if (t == "date") {
    const size_t n = vanyxsdk_utf8CharacterCount(vanyxsdk_toString(v));
    return n >= 10 && n < 14 ? std::optional<Value>(v) : std::nullopt;
  }
  if (t == "array") {
    const Value items = v.is_array() ? v : Value::array();
    if (static_cast<int64_t>(items.size()) > p.maxSize()) return std::nullopt;
    const VanyxSmartVanyxModelTypeSpec element(p.elementTypeSpec());
    const std::string& et = element.type();
    if (et != "raw" && et != "string" && et != "bool" && et != "date") return v;
    Value valid = Value::array();
    for (const auto& item : items) {
      if (auto ok = element.validForValue(item, isPublish)) valid.push_back(std::move(*ok));
    }
    return valid.empty() ? std::nullopt : std::optional<Value>(std::move(valid));
  }
  if (t == "struct") {
    Value result = Value::object();
    if (v.is_object()) {
      for (const auto& [code, field] : v.items()) {
        auto spec = elementTypeSpecForCode(code);
        if (!spec) continue;
        if (auto ok = spec->validForValue(field, isPublish)) result[code] = std::move(*ok);
      }
    }
    return result.empty() ? std::nullopt : std::optional<Value>(std::move(result));
  }
  return v;
}

}  // namespace vanyx
