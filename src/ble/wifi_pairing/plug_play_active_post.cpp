/*
 * Builds the activation request body from session fields, an optional device record and a token.
 * Top-level texts pass through one helper that drops absent and empty values, while numbers and
 * flags are written with 0 or false when there is no record. The nested module and option objects
 * are built first and then stored as JSON text.
 */
#include "ble/wifi_pairing/plug_play_active_post.h"

namespace vanyx {

namespace {

// The cloud reads "modules" and "options" as JSON text written with line breaks and indentation.
constexpr int kPlugPlayPostIndent = 2;

// Takes an optional so that plain strings and absent values go through the same test; a key is
// either missing or has a non-empty text.
void plugPlayPostPutText(Value& post, const char* key, const std::optional<std::string>& text) {
  if (text && !text->empty()) post[key] = *text;
}

}  // namespace

Value vanyxPlugPlayActivePostParam(const VanyxBLEDeviceFields& session,
                                   const std::optional<VanyxBLEPlugPlayDevInfo>& info, const std::string& token) {
  Value post = Value::object();
  // Reads a string member through a member pointer, so the test for a missing record stands in one
  // place. The uuid is passed separately because it is itself optional in the record.
  auto field = [&info](std::string VanyxBLEPlugPlayDevInfo::*member) -> std::optional<std::string> {
    if (!info) return std::nullopt;
    return (*info).*member;
  };
  plugPlayPostPutText(post, "uuid", info ? info->uuid : std::nullopt);
  plugPlayPostPutText(post, "devId", field(&VanyxBLEPlugPlayDevInfo::devId));
  plugPlayPostPutText(post, "token", token);
  plugPlayPostPutText(post, "encryptedAuthKey", session.authKey);
  plugPlayPostPutText(post, "productKey", field(&VanyxBLEPlugPlayDevInfo::productkey));
  plugPlayPostPutText(post, "firmwareKey", field(&VanyxBLEPlugPlayDevInfo::productkeyStr));
  plugPlayPostPutText(post, "softVer", field(&VanyxBLEPlugPlayDevInfo::softVer));
  plugPlayPostPutText(post, "protocolVer", field(&VanyxBLEPlugPlayDevInfo::protocolVer));
  plugPlayPostPutText(post, "baselineVer", field(&VanyxBLEPlugPlayDevInfo::baselineVer));
  plugPlayPostPutText(post, "cadVer", field(&VanyxBLEPlugPlayDevInfo::cadVer));
  plugPlayPostPutText(post, "cdVer", field(&VanyxBLEPlugPlayDevInfo::cdVer));
  post["devAttribute"] = info ? info->devAttribute : 0u;

  Value module = Value::object();
  module["otaChannel"] = info ? info->modules_otaChannel : 0u;
  if (info && !info->modules_softVer.empty()) module["softVer"] = info->modules_softVer;
  module["online"] = info ? info->modules_online : false;
  // The single module is wrapped in a list before it becomes text, so the value reads as an array
  // with one object.
  post["modules"] = Value::array({module}).dump(kPlugPlayPostIndent);

  Value options = Value::object();
  options["isFK"] = info ? info->options_isFK : false;
  options["otaChannel"] = info ? info->options_otaChannel : 0u;
  // Two tests are needed: the list may be absent, or present with no entries.
  if (info && info->communicatePriority && !info->communicatePriority->empty()) {
    options["communicatePriority"] = *info->communicatePriority;
  }
  options["share"] = session.businessType == kVanyxBLEBusinessTypeMultiUser ? 1 : 0;
  post["options"] = options.dump(kPlugPlayPostIndent);

  // Stored as a nested object, unlike modules and options, which are text.
  if (session.isSupportV2Secret) post["btScyChannel"] = Value{{"enable", 1}, {"version", "1.0"}};
  return post;
}

Value vanyxPlugPlayActivePostParam(const VanyxBLEDevicePtr& session, const std::optional<VanyxBLEPlugPlayDevInfo>& info,
                                   const std::string& token) {
  // A null session is replaced by default fields, so the token and the device record are still
  // posted.
  return vanyxPlugPlayActivePostParam(session ? session->fields() : VanyxBLEDeviceFields{}, info, token);
}

}  // namespace vanyx
