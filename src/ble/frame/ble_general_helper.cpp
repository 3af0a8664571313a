#include "ble/frame/ble_general_helper.h"

#include <cctype>
#include <optional>

namespace vanyx {
namespace {

// Field `index` (0 or 1) of the connection entry, when the entry has exactly two fields and that field is
// a mode from 1 to 4.
std::optional<int> bleConnectionModeField(const Value& config, size_t index) {
  if (!config.is_object()) return std::nullopt;
  const auto entry = config.find(kVanyxBLEConnectionConfigKey);
  if (entry == config.end() || !entry->is_string()) return std::nullopt;
  const std::string& text = entry->get_ref<const std::string&>();
  const size_t bar = text.find('|');
  if (text.empty() || bar == std::string::npos || text.find('|', bar + 1) != std::string::npos) {
    return std::nullopt;
  }
  const std::string field = index == 0 ? text.substr(0, bar) : text.substr(bar + 1);
  if (field.empty() || field.size() > 2) return std::nullopt;
  int mode = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    mode = mode * 10 + (c - '0');
  }
  if (mode < 1 || mode > 4) return std::nullopt;
  return mode;
}

// Replaces every occurrence of `pattern`, letter case ignored, scanning left to right.
std::string bleReplaceIgnoringCase(const std::string& text, std::string_view pattern, std::string_view replacement) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    bool match = i + pattern.size() <= text.size();
    for (size_t k = 0; match && k < pattern.size(); ++k) {
      match = std::tolower(static_cast<unsigned char>(text[i + k])) ==
              std::tolower(static_cast<unsigned char>(pattern[k]));
    }
    if (match) {
      out += replacement;
      i += pattern.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

int VanyxBLEGeneralHelper::configConnect(const Value& config) {
  return bleConnectionModeField(config, 0).value_or(kVanyxBLEDefaultConnectMode);
}

int VanyxBLEGeneralHelper::configDisconnect(const Value& config) {
  return bleConnectionModeField(config, 1).value_or(kVanyxBLEDefaultDisconnectMode);
}

std::string VanyxBLEGeneralHelper::string2JSONString(std::string_view text) {
  std::string out = bleReplaceIgnoringCase(std::string(text), "\"", "\\\"");
  out = bleReplaceIgnoringCase(out, "/", "\\/");
  for (char letter : std::string_view("ndbfrta")) {
    const std::string pattern{'\\', letter};
    out = bleReplaceIgnoringCase(out, pattern, "\\" + pattern);
  }
  return out;
}

}  // namespace vanyx
