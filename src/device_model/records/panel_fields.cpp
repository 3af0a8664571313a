#include "device_model/records/panel_fields.h"

namespace vanyx::records_detail {

const Value& entry(const Value& dict, std::string_view key) {
  static const Value kNull;
  if (!dict.is_object()) return kNull;
  auto it = dict.find(key);
  return it == dict.end() ? kNull : *it;
}

Value dictionaryOrNull(const Value& v) { return v.is_object() ? v : Value(); }
Value arrayOrNull(const Value& v) { return v.is_array() ? v : Value(); }

const Value* nonEmptyDictionary(const Value& dict, std::string_view key) {
  const Value& v = entry(dict, key);
  return v.is_object() && !v.empty() ? &v : nullptr;
}

std::optional<std::pair<std::string, std::string>> splitPanelReference(std::string_view ui) {
  size_t sep = ui.find('_');
  if (sep == std::string_view::npos || ui.find('_', sep + 1) != std::string_view::npos) return std::nullopt;
  return std::make_pair(std::string(ui.substr(0, sep)), std::string(ui.substr(sep + 1)));
}

}  // namespace vanyx::records_detail
