#include "account/user_record.h"

#include "foundation/error_table.h"

namespace vanyx {
namespace {

// Ids that become MQTT topic levels and parts of file names: printable ASCII without blanks, topic
// wildcards, path separators or "..".
bool isSafeName(const std::string& text) {
  if (text.empty() || text.size() > 128 || text.find("..") != std::string::npos) return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F || c == '/' || c == '\\' || c == '+' || c == '#') return false;
  }
  return true;
}

std::string textAt(const Value& json, const char* key) {
  auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<VanyxSmartUserRecord> refuseRecord(VanyxError* error, std::string_view why) {
  if (error) *error = vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, why);
  return std::nullopt;
}

}  // namespace

std::optional<VanyxSmartUserRecord> VanyxSmartUserRecord::fromJson(const Value& json, VanyxError* error) {
  if (!json.is_object()) return refuseRecord(error, "user record is not a dictionary");
  VanyxSmartUserRecord record;
  record.uid = textAt(json, "uid");
  record.sid = textAt(json, "sid");
  record.ecode = textAt(json, "ecode");
  record.partnerIdentity = textAt(json, "partnerIdentity");
  record.email = textAt(json, "email");
  if (!isSafeName(record.uid)) return refuseRecord(error, "user record without a usable uid");
  if (record.sid.empty()) return refuseRecord(error, "user record without a session id");
  if (!record.partnerIdentity.empty() && !isSafeName(record.partnerIdentity)) {
    return refuseRecord(error, "user record with an unusable partner identity");
  }
  if (auto it = json.find("domain"); it != json.end() && !it->is_null()) {
    if (!it->is_object()) return refuseRecord(error, "user domain is not a dictionary");
    for (const auto& [key, value] : it->items()) {
      if (!value.is_string()) return refuseRecord(error, "user domain entry " + key + " is not text");
    }
    record.domain = *it;
  }
  return record;
}

Value VanyxSmartUserRecord::toJson() const {
  return Value{{"uid", uid},     {"sid", sid},       {"ecode", ecode}, {"partnerIdentity", partnerIdentity},
               {"email", email}, {"domain", domain}};
}

std::string VanyxSmartUserRecord::regionCode() const { return textAt(domain, "regionCode"); }

}  // namespace vanyx
