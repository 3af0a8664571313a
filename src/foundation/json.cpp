#include "foundation/json.h"

#include <algorithm>

#include "foundation/error_table.h"
#include "foundation/value_convert.h"

namespace vanyx {

std::optional<Value> vanyxsdk_objectFromJSONString(std::string_view text) {
  return vanyxsdk_objectFromJSONString(text, kVanyxJSONReadingFragmentsAllowed, nullptr);
}

std::optional<Value> vanyxsdk_objectFromJSONString(std::string_view text, int options, VanyxError* error) {
  // Parsed without exceptions: decoders try bytes that are often not JSON (binary MQTT payloads), and an
  // unwound exception per message costs more than the parse. Only a caller that asks for the reason pays
  // for a second, throwing parse that names it.
  Value parsed = Value::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded()) {
    if (error) {
      std::string reason = "JSON text could not be parsed";
      try {
        parsed = Value::parse(text.begin(), text.end());
      } catch (const Value::exception& e) {
        reason = e.what();
      }
      *error = vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, reason);
    }
    return std::nullopt;
  }
  if (!(options & kVanyxJSONReadingFragmentsAllowed) && !parsed.is_object() && !parsed.is_array()) {
    if (error) *error = vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "JSON text did not start with array or object");
    return std::nullopt;
  }
  return parsed;
}

std::optional<std::string> vanyxsdk_JSONString(const Value& container) {
  return vanyxsdk_JSONStringWithOptions(container, 0, nullptr);
}

std::optional<std::string> vanyxsdk_JSONStringWithOptions(const Value& container, int options, VanyxError* error) {
  if (!container.is_object() && !container.is_array()) {
    if (error) *error = vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "Invalid top-level type in JSON write");
    return std::nullopt;
  }
  try {
    return container.dump((options & kVanyxJSONWritingPrettyPrinted) ? 2 : -1);
  } catch (const Value::exception& e) {
    if (error) *error = vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, e.what());
    return std::nullopt;
  }
}

Value vanyxsdk_dictionaryWithObjects(std::span<const std::optional<Value>> objects,
                                     std::span<const std::optional<std::string>> keys) {
  Value out = Value::object();
  size_t count = std::min(objects.size(), keys.size());
  for (size_t i = 0; i < count; ++i) {
    if (!keys[i]) continue;
    out[*keys[i]] = objects[i] ? *objects[i] : Value(nullptr);
  }
  return out;
}

bool vanyxsdk_safeSetObject(Value& dictionary, const Value& object, const Value& key) {
  if (object.is_null() || object.is_discarded() || key.is_null() || key.is_discarded()) return false;
  if (dictionary.is_null()) dictionary = Value::object();
  if (!dictionary.is_object()) return false;
  if (key.is_string()) {
    dictionary[key.get<std::string>()] = object;
  } else {
    dictionary[vanyxsdk_toString(key)] = object;
  }
  return true;
}

}  // namespace vanyx
