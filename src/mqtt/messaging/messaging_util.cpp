#include "mqtt/messaging/messaging_util.h"

#include "foundation/value_convert.h"

namespace vanyx {

Value vanyxsdk_errorValue(const VanyxError& error) {
  Value v = Value::object();
  v["domain"] = error.domain;
  v["code"] = error.code;
  v["message"] = error.message;
  v["userInfo"] = error.userInfo;
  return v;
}

std::string vanyxsdk_lastTopicComponent(std::string_view topic) {
  const auto pos = topic.rfind('/');
  return std::string(pos == std::string_view::npos ? topic : topic.substr(pos + 1));
}

std::vector<std::string> vanyxsdk_split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const auto pos = text.find(separator, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string vanyxsdk_memberString(const Value& dict, std::string_view key) {
  if (!dict.is_object()) return {};
  auto it = dict.find(key);
  if (it == dict.end()) return {};
  return vanyxsdk_toString(*it);
}

}  // namespace vanyx
