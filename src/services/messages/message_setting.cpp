/*
 * Reads and changes DND rules and privacy authorizations through one request object, created on
 * first use and shared by the operations so that cancelRequest() can reach it. Static helpers
 * convert in both directions: deviceListText writes a rule's devices as JSON text, splitDNDList
 * sorts rules by their loops, and the two config helpers read and write authorizations. The "1.0"
 * rule calls take loops from the request, while the one-time calls of version "3.0" set it to a
 * constant. mutex_ guards the request pointer only, not the calls made through it.
 */
#include "services/messages/message_setting.h"

#include "cloud_api/smart_request.h"
#include "foundation/json.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

// Both codes serve to recognise entries when reading and to label them when writing, so a change
// affects both directions.
constexpr std::string_view kDataAuthorization = "dataAuthorization";
constexpr std::string_view kMarketingPush = "marketingPush";
// The newer one-time rule APIs carry a rule kind and DP filters; one-time rules filter no DPs, which the
// cloud takes as the text of an empty JSON array.
constexpr int64_t kOnceDNDType = 1;
constexpr std::string_view kNoDpFilter = "[]";

// A missing key counts as false. The entry must be an object, which the caller checks first.
bool truthOf(const Value& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && vanyxsdk_toBool(*it);
}

Value onceRulePostData(const VanyxSmartMessageOnceDNDRequestModel& request, bool keepEmptyIds) {
  // loops is the same constant that splitDNDList compares with, which is how a one-time rule is
  // told from a periodic one when the list is read.
  return Value{{"startTime", request.startTime},
               {"endTime", request.endTime},
               {"devIds", VanyxSmartMessageSetting::deviceListText(request.devIDs, request.isAllDevIDs, keepEmptyIds)},
               {"loops", kVanyxDNDOnceLoops},
               {"noDisturbType", kOnceDNDType},
               {"dpIds", kNoDpFilter},
               {"dpValues", kNoDpFilter}};
}

// Periodic rules keep "devIds" even when it is empty, for adding as well as modifying.
Value ruleDeviceList(const VanyxSmartMessageSettingDNDRequestModel& request) {
  return VanyxSmartMessageSetting::deviceListText(request.devIDs, request.isAllDevIDs, true);
}

}  // namespace

// Creating under the lock keeps two threads from making one object each. The returned copy of the
// pointer keeps the object alive after the lock is released.
std::shared_ptr<VanyxSmartRequest> VanyxSmartMessageSetting::request() {
  std::lock_guard lock(mutex_);
  if (!request_) request_ = std::make_shared<VanyxSmartRequest>();
  return request_;
}

void VanyxSmartMessageSetting::cancelRequest() {
  std::shared_ptr<VanyxSmartRequest> request;
  {
    // Only the pointer is copied under the lock; cancel() runs outside it, so other threads can
    // fetch the request meanwhile. request_ is read directly because request() would create an
    // object just to cancel it.
    std::lock_guard lock(mutex_);
    request = request_;
  }
  if (request) request->cancel();
}

void VanyxSmartMessageSetting::send(std::string_view apiName, std::string_view version, Value postData,
                                    VanyxSuccessID success, VanyxFailureError failure) {
  request()->requestWithApiName(apiName, postData, version, std::move(success), std::move(failure));
}

bool VanyxSmartMessageSetting::validLoops(std::string_view loops) {
  // Exactly seven characters, each 0 or 1: "1111100" passes, "111110" and "1111102" do not.
  if (loops.size() != 7) return false;
  for (char c : loops) {
    if (c != '0' && c != '1') return false;
  }
  return true;
}

std::string VanyxSmartMessageSetting::deviceListText(const std::vector<std::string>& devIds, bool allDevIds,
                                                     bool keepEmptyIds) {
  Value list{{"allDevIds", allDevIds}};
  // With no ids and allDevIds true, keepEmptyIds decides between {"allDevIds":true} and the same
  // object with "devIds":[] added.
  if (keepEmptyIds || !devIds.empty()) list["devIds"] = devIds;
  // If the list cannot be serialised, the field still carries the text of a valid, empty object.
  return vanyxsdk_JSONString(list).value_or("{}");
}

void VanyxSmartMessageSetting::setDeviceDNDSettingStatus(bool open, VanyxSuccessID success, VanyxFailureError failure) {
  // "open" goes out as given, unlike the push switches, which send the negated "close".
  send("vanyx.m.device.alarm.nodisturb.setting", "1.0", Value{{"open", open}}, std::move(success), std::move(failure));
}

void VanyxSmartMessageSetting::getDeviceDNDSettingstatusSuccess(VanyxSuccessBOOL success, VanyxFailureError failure) {
  send("vanyx.m.device.alarm.nodisturb.status", "1.0", Value(),
       [success = std::move(success)](const Value& result) {
         if (success) success(vanyxsdk_toBool(result));
       },
       std::move(failure));
}

void VanyxSmartMessageSetting::getDNDListSuccess(VanyxSuccessID success, VanyxFailureError failure) {
  send("vanyx.m.device.alarm.nodisturb.list", "1.0", Value(), std::move(success), std::move(failure));
}

void VanyxSmartMessageSetting::getDNDDeviceListSuccess(VanyxSuccessID success, VanyxFailureError failure) {
  send("vanyx.m.device.alarm.nodisturb.devices", "1.0", Value(), std::move(success), std::move(failure));
}

void VanyxSmartMessageSetting::addDNDWithDNDRequestModel(const VanyxSmartMessageSettingDNDRequestModel& request,
                                                         VanyxSuccessID success, VanyxFailureError failure) {
  // "devIds" is a string holding JSON, not a nested object, so it is encoded once here and again
  // with the whole post data.
  send("vanyx.m.device.alarm.nodisturb.add", "1.0",
       Value{{"startTime", request.startTime},
             {"endTime", request.endTime},
             {"devIds", ruleDeviceList(request)},
             {"loops", request.loops}},
       std::move(success), std::move(failure));
}

void VanyxSmartMessageSetting::modifyDNDWithTimerID(int64_t timerId,
                                                    const VanyxSmartMessageSettingDNDRequestModel& request,
                                                    VanyxSuccessID success, VanyxFailureError failure) {
  // Sends the complete rule along with its id, not just the changes, so the request must also hold
  // the values that stay the same.
  send("vanyx.m.device.alarm.nodisturb.update", "1.0",
       Value{{"id", timerId},
             {"startTime", request.startTime},
             {"endTime", request.endTime},
             {"devIds", ruleDeviceList(request)},
             {"loops", request.loops}},
       std::move(success), std::move(failure));
}

void VanyxSmartMessageSetting::removeDNDWithTimerID(int64_t timerId, VanyxSuccessID success,
                                                    VanyxFailureError failure) {
  send("vanyx.m.device.alarm.nodisturb.remove", "1.0", Value{{"id", timerId}}, std::move(success), std::move(failure));
}

std::optional<VanyxSmartMessageDNDListEntity> VanyxSmartMessageSetting::splitDNDList(const Value& result) {
  // No value means the answer was not a list; an empty array gives an entity with two empty lists.
  if (!result.is_array()) return std::nullopt;
  VanyxSmartMessageDNDListEntity entity;
  for (const auto& rule : result) {
    // The object test must come before the member is read. An entry that is no object, or has no
    // "loops", lands in the periodic list, so no entry is lost.
    const bool once = rule.is_object() && rule.value("loops", Value()) == Value(kVanyxDNDOnceLoops);
    (once ? entity.onceDNDList : entity.periodDNDList).push_back(rule);
  }
  return entity;
}

void VanyxSmartMessageSetting::getAllDNDListWithSuccess(DNDListSuccess success, VanyxFailureError failure) {
  send("m.message.device.alarm.nodisturb.list", "3.0", Value(),
       [success = std::move(success)](const Value& result) {
         if (success) success(splitDNDList(result));
       },
       std::move(failure));
}

void VanyxSmartMessageSetting::addOnceDNDWithRequestModel(const VanyxSmartMessageOnceDNDRequestModel& request,
                                                          VanyxSuccessID success, VanyxFailureError failure) {
  // Passing false leaves "devIds" out when no device is named; the update below passes true and so
  // states an empty list explicitly.
  send("m.message.device.alarm.nodisturb.add", "3.0", onceRulePostData(request, false), std::move(success),
       std::move(failure));
}

void VanyxSmartMessageSetting::modifyOnceDNDWithTimerID(int64_t timerId,
                                                        const VanyxSmartMessageOnceDNDRequestModel& request,
                                                        VanyxSuccessID success, VanyxFailureError failure) {
  Value post = onceRulePostData(request, true);
  // Added afterwards because the shared builder also serves adding, where there is no id yet.
  post["id"] = timerId;
  send("m.message.device.alarm.nodisturb.update", "3.0", std::move(post), std::move(success), std::move(failure));
}

VanyxSmartMessageAuthorizationModel VanyxSmartMessageSetting::configAuthorizeManagementModelWithResult(
    const Value& result) {
  VanyxSmartMessageAuthorizationModel model;
  // A result that is not an array returns the model's defaults at once and skips the fallback at
  // the end of this method.
  if (!result.is_array()) return model;
  for (const auto& entry : result) {
    if (!entry.is_object()) continue;
    const std::string code = vanyxsdk_toString(entry.value("code", Value()));
    // Both members must read as true: value "1" with status 0 is not granted. This fits the writer
    // below, which keeps "value" at "1" and puts the choice in "status".
    const bool granted = truthOf(entry, "value") && truthOf(entry, "status");
    if (code == kDataAuthorization) {
      model.dataAuthorization = granted;
      // Records that an entry exists, even one that refuses. Marketing push has no such mark, and
      // of repeated entries the last decides.
      model.alreadySet = true;
    } else if (code == kMarketingPush) {
      model.marketingPush = granted;
    }
  }
  // Without a data authorization entry the model reports it as granted, as for an empty array.
  // alreadySet stays false, which is how the app can tell this assumed answer from a stored one.
  if (!model.alreadySet) model.dataAuthorization = true;
  return model;
}

Value VanyxSmartMessageSetting::configReportAuthorizeManagementWithModel(
    const VanyxSmartMessageAuthorizationRequestModel& model) {
  auto entry = [](std::string_view code, bool on) { return Value{{"code", code}, {"value", "1"}, {"status", on ? 1 : 0}}; };
  // Both entries go out on every update, so changing one needs the current value of the other.
  // With dataAuthorization false and marketingPush true, the statuses are 0 and 1.
  return Value{{"props", Value::array({entry(kDataAuthorization, model.dataAuthorization),
                                       entry(kMarketingPush, model.marketingPush)})}};
}

void VanyxSmartMessageSetting::getPrivacyAuthorizationStatusSuccess(AuthorizationSuccess success,
                                                                    VanyxFailureError failure) {
  send("vanyx.m.user.properties.get", "2.0", Value{{"code", ""}},
       [success = std::move(success)](const Value& result) {
         if (success) success(configAuthorizeManagementModelWithResult(result));
       },
       std::move(failure));
}

void VanyxSmartMessageSetting::updatePrivacyAuthorizationStatusWithModel(
    const VanyxSmartMessageAuthorizationRequestModel& model, VanyxSuccessID success, VanyxFailureError failure) {
  // Success receives the cloud's raw answer, not an updated model; the current state comes from
  // the read above.
  send("vanyx.m.user.property.setting", "2.0", configReportAuthorizeManagementWithModel(model), std::move(success),
       std::move(failure));
}

}  // namespace vanyx
